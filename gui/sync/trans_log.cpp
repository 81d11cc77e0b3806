#include "gui/sync/trans_log.h"

#include <cstdio>
#include <deque>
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

// The log's lines, with as many read ahead as a look needs.
class Lines {
 public:
  explicit Lines(std::istream& in) : in_(in) {}
  bool Has(size_t i) {
    for (std::string line; ahead_.size() <= i && std::getline(in_, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ahead_.push_back(std::move(line));
    }
    return ahead_.size() > i;
  }
  const std::string& At(size_t i) { return Has(i) ? ahead_[i] : empty_; }
  void Drop(size_t n) {
    for (; n > 0 && !ahead_.empty(); --n) ahead_.pop_front();
  }

 private:
  std::istream& in_;
  std::deque<std::string> ahead_;
  const std::string empty_;
};

// unison writes an item as "[BGN] " VERB NAME " from " ROOT [" to " ROOT] and "[END] " VERB
// NAME, the name as it is, line breaks included, so a name can hold whole lines that look like
// unison's own. What a name cannot hold is "//": it is a path of names that hold no "/". The
// other PC's root is "//HOST//PATH", so a line holding "//" is unison's own, and ends the [BGN]
// of a copy; an item's [END] is its name whole, as its [BGN] gave it. This PC's root is a plain
// path: a deletion here ends with it (as learnt from the copies when there were any).
struct Pending {
  Verb verb;
  std::string name;
  TransOp op;
};

// The end of a [BGN] item in line, if line is its last: the name's part in line and the item's
// operation; nullopt when the item goes on in the next line. A copy's line that holds "//" but
// no root there ends the item as kOther (not one of ours: dropped).
std::optional<std::pair<std::string, TransOp>> ItemEnd(Verb verb, const std::string& line,
                                                        std::string& local_root) {
  const size_t remote = line.find("//");
  const bool from_remote = remote != std::string::npos && remote >= 6 &&
                           line.compare(remote - 6, 6, " from ") == 0;
  if (verb == Verb::kDelete) {
    if (from_remote) return std::make_pair(line.substr(0, remote - 6), TransOp::kDelete);
    if (remote != std::string::npos) return std::make_pair(std::string(), TransOp::kOther);
    if (!local_root.empty()) {
      if (!line.ends_with(" from " + local_root)) return std::nullopt;
      return std::make_pair(line.substr(0, line.size() - local_root.size() - 6),
                            TransOp::kDelete);
    }
    const size_t from = line.rfind(" from /");
    if (from == std::string::npos) return std::nullopt;
    return std::make_pair(line.substr(0, from), TransOp::kDelete);
  }
  if (remote == std::string::npos) return std::nullopt;
  if (from_remote) {
    // NAME " from //HOST//PATH to " LOCAL: a download.
    const size_t to = line.rfind(" to /");
    if (to != std::string::npos && to > remote) local_root = line.substr(to + 4);
    return std::make_pair(line.substr(0, remote - 6), TransOp::kDownload);
  }
  // NAME " from " LOCAL " to //HOST//PATH": an upload; the local root holds no line break.
  const size_t from = line.rfind(" from /", remote);
  if (remote < 4 || line.compare(remote - 4, 4, " to ") != 0 || from == std::string::npos)
    return std::make_pair(std::string(), TransOp::kOther);
  local_root = line.substr(from + 6, remote - 4 - from - 6);
  return std::make_pair(line.substr(0, from), TransOp::kUpload);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

std::vector<TransLogRow> ReadTransLog(std::istream& log) {
  std::vector<TransLogRow> rows;
  std::optional<std::string> banner;  // of the round that is open
  std::vector<Pending> pending;
  std::map<std::string, TransOp> done;  // by name; the first completion is kept
  std::string local_root;               // this PC's root, once a copy of this run showed it
  std::string date;                     // of the last "log started at YYYY-MM-DD at ..."
  std::string complete_clock;           // of the last "Synchronization complete at HH:MM:SS"

  auto open_round = [&](const Marker& start) {
    // A round that never finished (the program was killed) is dropped with its entries.
    banner = start.banner;
    pending.clear();
    done.clear();
  };
  // A [BGN] item from line 0 on: the lines up to its roots are its name.
  auto begin_item = [&](Lines& lines, Verb verb, const std::string& tail) {
    std::string name;
    for (size_t i = 0;; ++i) {
      const std::string& line = i == 0 ? tail : lines.At(i);
      if (std::optional<std::pair<std::string, TransOp>> end = ItemEnd(verb, line, local_root)) {
        name += end->first;
        if (end->second != TransOp::kOther) pending.push_back({verb, name, end->second});
        lines.Drop(i + 1);
        return;
      }
      if (!lines.Has(i + 1)) {
        lines.Drop(i + 1);  // the log ends inside it: the round stays open and is dropped
        return;
      }
      name += line + "\n";
    }
  };
  // An [END] line: the end of the pending item whose whole name follows, the longest first (a
  // name may begin with another's [END] line); a line that ends none is passed over.
  auto end_item = [&](Lines& lines, Verb verb, const std::string& tail) {
    size_t best = pending.size(), best_lines = 0;
    for (size_t p = 0; p < pending.size(); ++p) {
      if (pending[p].verb != verb) continue;
      std::vector<std::string> name = SplitLines(pending[p].name);
      if (name.size() <= best_lines || name[0] != tail) continue;
      bool whole = true;
      for (size_t i = 1; i < name.size() && whole; ++i)
        whole = lines.Has(i) && lines.At(i) == name[i];
      if (whole) {
        best = p;
        best_lines = name.size();
      }
    }
    if (best == pending.size()) {
      lines.Drop(1);
      return;
    }
    done.emplace(pending[best].name, pending[best].op);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(best));
    lines.Drop(best_lines);
  };

  Lines lines(log);
  while (lines.Has(0)) {
    const std::string line = lines.At(0);
    if (!banner) {
      lines.Drop(1);
      if (std::optional<Marker> start = ReadMarker(line, false)) {
        open_round(*start);
      } else if (size_t p = line.find(" log started at "); p != std::string::npos) {
        local_root.clear();  // another run of unison, perhaps with another folder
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
      Verb verb = SplitVerb(line.substr(6), tail);
      if (verb == Verb::kNone) {
        lines.Drop(1);
      } else if (line.starts_with("[BGN] ")) {
        begin_item(lines, verb, tail);
      } else {
        end_item(lines, verb, tail);
      }
      continue;
    }
    // Between items: a marker or another line of unison's (a conflict, a failure).
    lines.Drop(1);
    std::optional<Marker> finish = ReadMarker(line, true);
    if (finish && finish->banner == *banner) {
      for (const auto& [name, op] : done) rows.push_back({finish->time, name, op});
      banner.reset();
      pending.clear();
      done.clear();
    } else if (std::optional<Marker> start = ReadMarker(line, false)) {
      open_round(*start);
    }
  }
  return rows;
}

namespace {

// Whether a spreadsheet may take text for a formula: it begins with '=', '+', '-' or '@', also
// after blanks, which some drop, or with a tab or carriage return, which others drop.
bool LooksLikeFormula(const QString& text) {
  if (text.startsWith(QLatin1Char('\t')) || text.startsWith(QLatin1Char('\r'))) return true;
  for (QChar c : text) {
    if (c == QLatin1Char(' ')) continue;
    return QStringLiteral("=+-@").contains(c);
  }
  return false;
}

QString CsvField(const QString& text) {
  // Such a cell stays text.
  const QString field = LooksLikeFormula(text) ? "'" + text : text;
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
