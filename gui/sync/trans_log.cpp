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

// "... finished propagating changes at 10:32:33.32 on 17 Jul 2014, 0.006 s" → "2014/07/17
// 10:32:33". unison puts a comma and the duration after the year.
std::string RoundTime(const std::string& line) {
  size_t at = line.rfind("at ");
  std::vector<std::string> t = Tokens(line.substr(at + 3));
  t.resize(5);
  size_t dot = t[0].find('.');
  std::string clock = dot == std::string::npos ? std::string() : t[0].substr(0, dot);
  std::string year = t[4];
  while (!year.empty() && year.back() == ',') year.pop_back();
  return year + "/" + MonthNumber(t[3]) + "/" + t[2] + " " + clock;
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

}  // namespace

std::vector<TransLogRow> ReadTransLog(std::istream& log) {
  std::vector<TransLogRow> rows;
  bool in_block = false;
  std::vector<Pending> pending;
  std::map<std::string, TransOp> done;  // by name; the first completion is kept
  std::string date;                     // of the last "log started at YYYY-MM-DD at ..."
  std::string complete_clock;           // of the last "Synchronization complete at HH:MM:SS"

  for (std::string line; std::getline(log, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A file name may hold the markers; an item line is never a marker line.
    const bool item = line.starts_with("[BGN] ") || line.starts_with("[END] ");
    if (!item && Contains(line, "started propagating")) {
      // A round that never finished (the program was killed) is dropped with its entries.
      in_block = true;
      pending.clear();
      done.clear();
      continue;
    }
    if (!in_block) {
      if (size_t p = line.find(" log started at "); p != std::string::npos) {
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
    if (!item && Contains(line, "finished propagating")) {
      std::string time = RoundTime(line);
      for (const auto& [name, op] : done) rows.push_back({time, name, op});
      pending.clear();
      done.clear();
      in_block = false;
      continue;
    }
    std::string tail;
    if (line.starts_with("[BGN] ")) {
      Verb verb = SplitVerb(line.substr(6), tail);
      if (verb != Verb::kNone) pending.push_back({verb, tail});
    } else if (line.starts_with("[END] ")) {
      // The [END] line holds the name alone, so a name that itself holds " from " is read
      // whole here; its [BGN] line is the one that continues with the name and " from ".
      Verb verb = SplitVerb(line.substr(6), tail);
      if (verb == Verb::kNone) continue;
      const std::string& name = tail;
      std::string prefix = name + " from ";
      for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->verb != verb || !it->text.starts_with(prefix)) continue;
        std::string where = it->text.substr(prefix.size());
        TransOp op = TransOp::kDelete;
        if (verb != Verb::kDelete) {
          // "from //host//path to /local" came from the other PC; "to //host//..." went to it.
          op = !where.starts_with("//") && Contains(where, " to //") ? TransOp::kUpload
                                                                      : TransOp::kDownload;
        }
        done.emplace(name, op);
        pending.erase(it);
        break;
      }
    }
  }
  return rows;
}

namespace {

QString CsvField(const QString& field) {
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
