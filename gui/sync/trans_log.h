// The synchronisation log ("trans.log", written by unison on the secondary) read into rows, and
// the rows written as the CSV file of the sync page's export.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include <QString>

#include "common/local_text.h"

enum class TransOp { kDownload, kUpload, kDelete, kOther, kConflict };

struct TransLogRow {
  std::string time;  // "YYYY/MM/DD HH:MM:SS"
  std::string name;  // UTF-8, as the log holds it
  TransOp op = TransOp::kOther;
  bool operator==(const TransLogRow&) const = default;
};

// Rows of every completed round (a round runs from "started propagating" to "finished
// propagating"; one cut off by a crash or by the end of the log gives none), each round's rows
// in ascending order of name; then the items a round skipped because they changed on both sides.
// A copy whose source is the other PC ("from //host//...") arrived here: a download. unison
// writes names as they are, line breaks included: an item's lines run up to its roots (a copy's
// hold the other PC's "//", which no name holds), its end is its whole name, and lines of a name
// that look like unison's own begin, end or close nothing.
std::vector<TransLogRow> ReadTransLog(std::istream& log);

struct TransLogTexts {
  QString time = QStringLiteral("Time");
  QString file_name = QStringLiteral("File Name");
  QString operation = QStringLiteral("Operation");
  QString download = QStringLiteral("Download");
  QString upload = QStringLiteral("Upload");
  QString remove = QStringLiteral("Delete");
  QString other = QStringLiteral("Other");
  QString conflict = QStringLiteral("Conflict");
};

// Writes the header and the rows to csv_name: in the local code set with "\r\n" when that is a
// Chinese one (GB2312, BIG5), else UTF-16LE without byte-order mark with "\r\n". A field holding
// a comma, a quote or a line break is quoted so that it stays one field; one that begins with
// '=', '+', '-' or '@' (also after blanks) or with a tab or carriage return gets a leading "'"
// so that a spreadsheet shows it as text rather than running it as a formula. False when the file cannot be written completely.
bool WriteTransLogCsv(const std::string& csv_name, const std::vector<TransLogRow>& rows,
                      const TransLogTexts& texts, TextLanguage code_set);
