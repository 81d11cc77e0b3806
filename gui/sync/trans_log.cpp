#include "gui/sync/trans_log.h"

#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

namespace {

bool Contains(const std::string& line, std::string_view what) {
  return line.find(what) != std::string::npos;
}

std::vector<std::string> Tokens(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> tokens;
  for (std::string token; in >> token;) tokens.push_back(token);
  return tokens;
}

std::string MonthNumber(const std::string& name) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    if (name == kMonths[i]) {
      char number[3];
      std::snprintf(number, sizeof number, "%02d", i + 1);
      return number;
    }
  }
  return "  ";
}

// A round's marker as unison writes it: BANNER "started propagating changes at " CLOCK " on "
// DAY " " MONTH " " YEAR, and the end's with ", " SECONDS " s" after the year. The banner is
// unison's own ("Unison 2.52.1 (ocaml 4.13.1) "), the same on both markers of a round.
struct Marker {
  std::string banner;
  std::string time;  // "YYYY/MM/DD HH:MM:SS"
};

// The marker that line is, when it is one in full: a line that goes on after it is part of a
// file name that holds the marker's words.
std::optional<Marker> ReadMarker(const std::string& line, bool finish) {
  const std::string_view words =
      finish ? "finished propagating changes at " : "started propagating changes at ";
  const size_t at = line.find(words);
  if (at == std::string::npos) return std::nullopt;
  std::vector<std::string> t = Tokens(line.substr(at + words.size()));
  const bool with_seconds =
      finish && t.size() == 7 && t[4].ends_with(',') && t[6] == "s";
  if ((t.size() != 5 && !with_seconds) || t[1] != "on") return std::nullopt;
  // "10:32:33.32 on 17 Jul 2014" gives "2014/07/17 10:32:33".
  size_t dot = t[0].find('.');
  std::string clock = dot == std::string::npos ? std::string() : t[0].substr(0, dot);
  std::string year = t[4];
  while (!year.empty() && year.back() == ',') year.pop_back();
  return Marker{line.substr(0, at), year + "/" + MonthNumber(t[3]) + "/" + t[2] + " " + clock};
}

enum class Verb { kCopy, kUpdate, kDelete, kNone };

// The verb of a [BGN]/[END] line and the text after it.
Verb SplitVerb(const std::string& rest, std::string& tail) {
  static const std::pair<std::string_view, Verb> kVerbs[] = {
      {"Copying ", Verb::kCopy}, {"Updating file ", Verb::kUpdate}, {"Deleting ", Verb::kDelete}};
  for (const auto& [word, verb] : kVerbs) {
    if (rest.starts_with(word)) {
      tail = rest.substr(word.size());
      return verb;
    }
  }
  return Verb::kNone;
}

struct Pending {
  Verb verb;
  std::string text;  // NAME " from " SOURCE [" to " TARGET]
};

// An item line ("[BGN] ..." or "[END] ...") and the lines that follow it while its name goes on:
// unison writes names as they are, line breaks included.
struct Item {
  bool end = false;
  Verb verb = Verb::kNone;
  std::string text;  // after the verb; for [END] the name alone
};

// Whether the name of item must go on in the next line. A [BGN] line ends with " from " and the
// replicas; an [END] line holds the name alone, which a [BGN] of the round already gave whole.
bool NameGoesOn(const Item& item, const std::vector<Pending>& pending) {
  if (item.verb == Verb::kNone) return false;
  if (!item.end) return item.text.find(" from ") == std::string::npos;
  bool longer = false;
  for (const Pending& p : pending) {
    if (p.verb != item.verb) continue;
    if (p.text.starts_with(item.text + " from ")) return false;
    longer = longer || p.text.starts_with(item.text + "\n");
  }
  return longer;
}

}  // namespace

std::vector<TransLogRow> ReadTransLog(std::istream& log) {
  std::vector<TransLogRow> rows;
  std::optional<std::string> banner;  // of the round that is open
  std::optional<Item> item;           // the round's last item, whose name may go on
  std::vector<Pending> pending;
  std::map<std::string, TransOp> done;  // by name; the first completion is kept
  std::string date;                     // of the last "log started at YYYY-MM-DD at ..."
  std::string complete_clock;           // of the last "Synchronization complete at HH:MM:SS"

  auto end_item = [&] {
    if (!item || item->verb == Verb::kNone) {
      item.reset();
      return;
    }
    if (!item->end) {
      pending.push_back({item->verb, std::move(item->text)});
      item.reset();
      return;
    }
    // The [END] line holds the name alone, so a name that itself holds " from " is read whole
    // here; its [BGN] is the one that continues with the name and " from ".
    const std::string& name = item->text;
    const std::string prefix = name + " from ";
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (it->verb != item->verb || !it->text.starts_with(prefix)) continue;
      std::string where = it->text.substr(prefix.size());
      TransOp op = TransOp::kDelete;
      if (item->verb != Verb::kDelete) {
        // "from //host//path to /local" came from the other PC; "to //host//..." went to it.
        op = !where.starts_with("//") && Contains(where, " to //") ? TransOp::kUpload
                                                                    : TransOp::kDownload;
      }
      done.emplace(name, op);
      pending.erase(it);
      break;
    }
    item.reset();
  };
  auto open_round = [&](const Marker& start) {
    // A round that never finished (the program was killed) is dropped with its entries.
    banner = start.banner;
    item.reset();
    pending.clear();
    done.clear();
  };

  for (std::string line; std::getline(log, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!banner) {
      if (std::optional<Marker> start = ReadMarker(line, false)) {
        open_round(*start);
      } else if (size_t p = line.find(" log started at "); p != std::string::npos) {
        std::string day = line.substr(p + 16, 10);
        if (day.size() == 10 && day[4] == '-' && day[7] == '-')
          date = day.substr(0, 4) + "/" + day.substr(5, 2) + "/" + day.substr(8, 2);
      } else if (line.starts_with("Synchronization complete at ")) {
        complete_clock = line.substr(28, 8);
      } else if (size_t s = line.find("skipped: "); s != std::string::npos && s <= 2) {
        // "  skipped: NAME (contents changed on both sides)"
        std::string entry = line.substr(s + 9);
        size_t reason = entry.rfind(" (");
        if (reason == std::string::npos) continue;
        bool both = Contains(entry.substr(reason), "both sides");
        rows.push_back({date + " " + complete_clock, entry.substr(0, reason),
                        both ? TransOp::kConflict : TransOp::kOther});
      }
      continue;
    }
    std::string tail;
    if (line.starts_with("[BGN] ") || line.starts_with("[END] ")) {
      end_item();
      Verb verb = SplitVerb(line.substr(6), tail);
      item = Item{line.starts_with("[END] "), verb, verb == Verb::kNone ? line : tail};
      continue;
    }
    // Inside a round a line is a marker or part of the name before it; a marker's words in a
    // name do not end the round.
    const bool goes_on = item && NameGoesOn(*item, pending);
    if (!goes_on) {
      std::optional<Marker> finish = ReadMarker(line, true);
      if (finish && finish->banner == *banner) {
        end_item();
        for (const auto& [name, op] : done) rows.push_back({finish->time, name, op});
        banner.reset();
        pending.clear();
        done.clear();
        continue;
      }
      if (std::optional<Marker> start = ReadMarker(line, false)) {
        open_round(*start);
        continue;
      }
    }
    // A [BGN] line may go on after its " from " too (a name holding " from "); an [END] name
    // that is whole takes nothing more.
    if (goes_on || (item && !item->end && item->verb != Verb::kNone)) item->text += "\n" + line;
  }
  return rows;
}

namespace {

QString CsvField(const QString& text) {
  // A spreadsheet takes a cell that begins with one of these for a formula: it stays text.
  const QString field =
      !text.isEmpty() && QStringLiteral("=+-@").contains(text.front()) ? "'" + text : text;
  if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')) &&
      !field.contains(QLatin1Char('\n')) && !field.contains(QLatin1Char('\r')))
    return field;
  QString quoted = field;
  quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

const QString& OpText(const TransLogTexts& texts, TransOp op) {
  switch (op) {
    case TransOp::kDownload: return texts.download;
    case TransOp::kUpload: return texts.upload;
    case TransOp::kDelete: return texts.remove;
    case TransOp::kConflict: return texts.conflict;
    case TransOp::kOther: break;
  }
  return texts.other;
}

}  // namespace

bool WriteTransLogCsv(const std::string& csv_name, const std::vector<TransLogRow>& rows,
                      const TransLogTexts& texts, TextLanguage code_set) {
  const bool local = code_set == TextLanguage::kChineseSimplified ||
                     code_set == TextLanguage::kChineseTrad;
  std::string bytes;
  auto add_line = [&](const QString& line) {
    QString text = line + QStringLiteral("\r\n");
    if (local) {
      bytes += Utf8ToLocal(text.toStdString(), code_set);
      return;
    }
    for (char16_t unit : text.toStdU16String()) {
      bytes.push_back(static_cast<char>(unit & 0xff));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
  };
  add_line(CsvField(texts.time) + "," + CsvField(texts.file_name) + "," +
           CsvField(texts.operation));
  for (const TransLogRow& row : rows)
    add_line(CsvField(QString::fromStdString(row.time)) + "," +
             CsvField(QString::fromUtf8(row.name.data(), qsizetype(row.name.size()))) + "," +
             CsvField(OpText(texts, row.op)));

  std::FILE* file = std::fopen(csv_name.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  written = std::fflush(file) == 0 && written;
  return std::fclose(file) == 0 && written;
}
