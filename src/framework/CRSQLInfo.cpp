// SQL info: identifier quoting and case, normalising and splitting dotted
// names, the tables and select-list columns of a statement; the table and
// column lists; TCRFieldDesc; the global SQL-info object.
#include <algorithm>
#include <string>

#include "base/CRFunctions.h"
#include "framework/CRFieldDesc.h"
#include "framework/CRSQLInfo.h"
#include "platform/Format.h"
#include "platform/Unicode.h"

// Reads enough of a SELECT to list its tables and result columns, and brings identifiers to one
// spelling so they can be compared. Both parsing methods pull lexemes one at a time from a
// TSQLParser, carry the current code along, and normalise each name before storing it in the
// caller's list. A table list answers lookups from hash maps by name and alias; while an update is
// open the maps are empty and lookups scan the items instead. GlobalSQLInfo exists only between
// CRAccessInitialize and CRAccessFinalize.
#define OSTRIX_UNIT "CRAccess"

namespace ostrix {

TSQLInfo* GlobalSQLInfo = nullptr;

void CRAccessInitialize() {
  // The null check makes repeated calls harmless. release() hands ownership to the raw global
  // pointer, so CRAccessFinalize has to delete the object.
  if (!GlobalSQLInfo) GlobalSQLInfo = TSQLInfo::Class.Create(TSQLParserClass{}).release();
}

void CRAccessFinalize() {
  ObjectDeleter()(GlobalSQLInfo);
  // Reset so that a later CRAccessInitialize creates a new object instead of keeping a dangling
  // pointer.
  GlobalSQLInfo = nullptr;
}

// pos is 1-based and moves to the start of the next item. For "a;b", pos 1 gives "a" and pos 3,
// then "b" and pos 4. Since an empty item also returns an empty string, the end shows only as pos
// beyond the text's length.
std::string NextListItem(const std::string& text, int& pos) {
  const size_t start = pos < 1 ? 0 : static_cast<size_t>(pos - 1);
  if (start >= text.size()) {
    pos = static_cast<int>(text.size()) + 1;
    return std::string();
  }
  size_t end = text.find(';', start);
  std::string item;
  if (end == std::string::npos) {
    item = text.substr(start);
    pos = static_cast<int>(text.size()) + 1;
  } else {
    item = text.substr(start, end - start);
    // end is 0-based: one step goes past the ';' and one more converts to the 1-based pos.
    pos = static_cast<int>(end) + 2;
  }
  return std::string(Trim(item));
}

// ---------------------------------------------------------------------------
// TCRTableInfo, TCRTablesInfo

void TCRTableInfo::SetTableName(const std::string& value) {
  TableName = value;
  // The maps are keyed by the text itself, so a new name needs a rebuild. Inside an update the
  // rebuild only clears them, which keeps bulk loading cheap.
  if (Owner) Owner->RebuildIndexes();
}

void TCRTableInfo::SetTableAlias(const std::string& value) {
  TableAlias = value;
  if (Owner) Owner->RebuildIndexes();
}

void TCRTablesInfo::EndUpdate() {
  // The count drops first, because RebuildIndexes fills the maps only at zero; closing an inner,
  // nested update leaves them empty.
  --UpdateCount;
  RebuildIndexes();
}

// The list owns the item and the caller gets a plain pointer, valid until the item is removed, for
// example by Clear. The item enters the maps at the next rebuild, normally when its name or alias
// is set.
TCRTableInfo* TCRTablesInfo::Add() {
  TObjectPtr<TCRTableInfo> item = TableInfoClass->Create(this);
  // Taken before the push, so it equals the item's position. The maps store this number and
  // GetItem uses it.
  item->Index = Count();
  items_.push_back(std::move(item));
  return items_.back().get();
}

TCRTableInfo* TCRTablesInfo::GetItem(int index) const {
  if (index < 0 || index >= Count()) throw EListError(Format("List index (%d) out of bounds", {index}));
  return items_[static_cast<size_t>(index)].get();
}

void TCRTablesInfo::Clear() {
  items_.clear();
  RebuildIndexes();
}

void TCRTablesInfo::SetCaseSensitive(bool value) {
  CaseSensitive = value;
  // The stored keys were folded under the old setting and would no longer match what Key produces.
  RebuildIndexes();
}

std::string TCRTablesInfo::Key(const std::string& text) const { return CaseSensitive ? text : UpperCase(text); }

bool TCRTablesInfo::Same(const std::string& a, const std::string& b) const {
  return CaseSensitive ? a == b : UpperCase(a) == UpperCase(b);
}

void TCRTablesInfo::RebuildIndexes() {
  nameIndex_.clear();
  aliasIndex_.clear();
  // The maps stay empty during an update; IndexOf tests the same counter and scans the items
  // instead.
  if (UpdateCount > 0) return;
  // The first item of a name or alias is the one found.
  for (const auto& item : items_) {
    // emplace leaves an existing key alone, so the earliest of several equal names wins, as it
    // does in the scan in IndexOf.
    nameIndex_.emplace(Key(item->TableName), item->Index);
    aliasIndex_.emplace(Key(item->TableAlias), item->Index);
  }
}

TCRTableInfo* TCRTablesInfo::FindByName(const std::string& name) const {
  int i = IndexByName(name);
  return i < 0 ? nullptr : GetItem(i);
}

// One search serves names and aliases: member picks the field compared in the scan, and index must
// be the map built from that same field. Returns -1 when nothing matches.
int TCRTablesInfo::IndexOf(const std::string& text, std::string TCRTableInfo::*member,
                           const std::unordered_map<std::string, int>& index) const {
  if (UpdateCount > 0) {
    for (const auto& item : items_)
      if (Same((*item).*member, text)) return item->Index;
    return -1;
  }
  auto it = index.find(Key(text));
  return it == index.end() ? -1 : it->second;
}

int TCRTablesInfo::IndexByName(const std::string& name) const {
  return IndexOf(name, &TCRTableInfo::TableName, nameIndex_);
}

int TCRTablesInfo::IndexByAlias(const std::string& alias) const {
  return IndexOf(alias, &TCRTableInfo::TableAlias, aliasIndex_);
}

// Always scans, so it also works during an update. Without strictAlias an item that has no alias
// matches whatever alias is asked for, and the first fitting item in list order is returned, even
// if a later one has the exact alias.
TCRTableInfo* TCRTablesInfo::FindByNameAndAlias(const std::string& name, const std::string& alias,
                                                bool strictAlias) const {
  for (const auto& item : items_) {
    if (!Same(item->TableName, name)) continue;
    if (Same(item->TableAlias, alias) || (!strictAlias && item->TableAlias.empty())) return item.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// TSQLInfo: quoting

bool TSQLInfo::FirstCharNeedsQuote(char c, int identCase) const {
  const bool upper = c >= 'A' && c <= 'Z';
  const bool lower = c >= 'a' && c <= 'z';
  switch (identCase) {
    case 0:
      return !upper;
    case 1:
      return !lower;
    default:
      return !(upper || lower);
  }
}

bool TSQLInfo::CharNeedsQuote(char c, int identCase) const {
  if (c == '$' || c == '_' || (c >= '0' && c <= '9')) return false;
  return FirstCharNeedsQuote(c, identCase);
}

// Tells one quoted identifier from text that merely starts and ends with quotes: "a""b" passes,
// while "a"."b" fails at the lone quote before the dot.
bool TSQLInfo::IsQuotedWith(const std::string& name, char lq, char rq) {
  if (name.size() < 2 || name.front() != lq || name.back() != rq) return false;
  // Inside the quotes every right quote must be doubled.
  const size_t last = name.size() - 1;
  for (size_t i = 1; i < last; ++i) {
    if (name[i] != rq) continue;
    // The final character is the closing quote and cannot serve as the second half of a doubled
    // one.
    if (i + 1 >= last || name[i + 1] != rq) return false;
    ++i;
  }
  return true;
}

bool TSQLInfo::IsQuoted(const std::string& name) const { return IsQuotedWith(name, LeftQuote(), RightQuote()); }

std::string TSQLInfo::Quote(const std::string& name, char lq, char rq) const {
  // Keeps a quoted name from being quoted twice. The test uses this object's own quote characters,
  // not lq and rq.
  if (IsQuoted(name)) return name;
  std::string result;
  result.reserve(name.size() + 2);
  result += lq;
  for (char c : name) {
    result += c;
    // Doubling the right quote keeps it from ending the name: a"b becomes "a""b". UnQuote reverses
    // this.
    if (c == rq) result += rq;
  }
  result += rq;
  return result;
}

std::string TSQLInfo::UnQuote(const std::string& name) const {
  if (!IsQuoted(name)) return name;
  const char rq = name.back();
  std::string result;
  result.reserve(name.size());
  const size_t last = name.size() - 1;
  for (size_t i = 1; i < last; ++i) {
    result += name[i];
    // Skips the second half of a doubled quote, of which one copy has just been added.
    if (name[i] == rq && i + 1 < last && name[i + 1] == rq) ++i;
  }
  return result;
}

// Judges the text as spelled, so case matters: with IdentCase 0, NAME needs no quotes but Name
// does. Callers that want case folded must do it first.
bool TSQLInfo::QuotesNeeded(const std::string& name) const {
  if (name.empty()) return false;
  const int identCase = IdentCase();
  if (FirstCharNeedsQuote(name[0], identCase)) return true;
  for (size_t i = 1; i < name.size(); ++i)
    if (CharNeedsQuote(name[i], identCase)) return true;
  return false;
}

std::string TSQLInfo::NormalizeName(const std::string& name, bool quoteAll, bool unquote) const {
  return NormalizeNameEx(name, LeftQuote(), RightQuote(), quoteAll, unquote);
}

// Splits off the first part of a dotted name and recurses on both sides, so each part is folded
// and quoted by itself. With IdentCase 0 and double quotes, my.tab le becomes MY."TAB LE".
// quoteAll turns case folding off; unquote strips quotes, and together with quoteAll puts them
// back only where the bare name needs them.
std::string TSQLInfo::NormalizeNameEx(const std::string& name, char lq, char rq, bool quoteAll, bool unquote) const {
  if (name.empty()) return std::string();

  // The split point: after a leading quoted part, the first closing quote
  // followed by '.' (a doubled quote is part of the name); otherwise the
  // first '.'.
  size_t split = std::string::npos;
  if (name[0] == lq) {
    for (size_t i = 1; i < name.size(); ++i) {
      if (name[i] != rq) continue;
      if (i + 1 < name.size() && name[i + 1] == rq) {
        ++i;
        continue;
      }
      if (i + 1 < name.size() && name[i + 1] == '.') {
        split = i + 1;
        break;
      }
    }
  } else {
    split = name.find('.');
  }
  if (split != std::string::npos)
    return NormalizeNameEx(name.substr(0, split), lq, rq, quoteAll, unquote) + "." +
           NormalizeNameEx(name.substr(split + 1), lq, rq, quoteAll, unquote);

  std::string part = name;
  // Quoted names keep their case, since it is significant. Folding has to precede QuotesNeeded, or
  // a plain lower-case name would be quoted when IdentCase is 0.
  if (!quoteAll && !IsQuoted(part)) {
    switch (IdentCase()) {
      case 0:
        part = UpperCase(part);
        break;
      case 1:
        part = LowerCase(part);
        break;
      default:
        break;
    }
  }
  // A part that is already quoted also comes this way, as its quote character fails the
  // first-letter test, and Quote returns it unchanged.
  if (!unquote && (quoteAll || QuotesNeeded(part))) return Quote(part, lq, rq);
  part = UnQuote(part);
  if (quoteAll && QuotesNeeded(part)) part = Quote(part, lq, rq);
  return part;
}

// Works from right to left because the object name comes last and the parts before it are
// optional: c.s."a.b" gives Name "a.b" with its quotes, Schema s and Catalog c. An omitted middle
// part, as in c..t, leaves Schema empty. An empty name leaves every field empty.
void TSQLInfo::SplitObjectName(const std::string& name, TSQLObjectInfo& info) const {
  info.Name.clear();
  info.Schema.clear();
  info.Catalog.clear();
  info.Link.clear();
  const char lq = LeftQuote();
  const char rq = RightQuote();
  bool inQuote = false;
  size_t partEnd = name.size();
  int found = 0;
  auto take = [&](std::string part) {
    switch (found++) {
      case 0:
        info.Name = std::move(part);
        break;
      case 1:
        info.Schema = std::move(part);
        break;
      case 2:
        info.Catalog = std::move(part);
        break;
      default:
        break;  // further parts are dropped
    }
  };
  for (size_t i = name.size(); i-- > 0;) {
    const char c = name[i];
    if (inQuote) {
      // Read backwards, a right quote opens a quoted part and a left quote closes it; dots in
      // between do not split.
      if (c == lq) inQuote = false;
    } else if (c == rq) {
      inQuote = true;
    }
    if (!inQuote && c == '.') {
      take(name.substr(i + 1, partEnd - i - 1));
      partEnd = i;
    } else if (i == 0) {
      take(name.substr(0, partEnd));
    }
  }
}

std::string TSQLInfo::NamesFromList(const std::vector<std::string>& list, bool normalize,
                                    std::string_view separator) const {
  std::string result;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) result += separator;
    result += normalize ? NormalizeName(list[i], false, false) : list[i];
  }
  return result;
}

void TSQLInfo::NamesToList(const std::string& text, std::vector<std::string>& list, bool normalize) const {
  list.clear();
  for (const std::string& piece : SplitByChars(Trim(text), ",;")) {
    std::string item(Trim(piece));
    // Names are stored without quotes, whereas NamesFromList adds them where needed. With
    // IdentCase 0, "a; b,,c" gives A, B and C; the empty piece is dropped.
    if (normalize) item = NormalizeName(item, false, true);
    if (!item.empty()) list.push_back(std::move(item));
  }
}

// ---------------------------------------------------------------------------
// TSQLInfo: the tables of a statement

std::unique_ptr<TSQLParser> TSQLInfo::CreateParser(const std::string& sql) const {
  OSTRIX_ASSERT(static_cast<bool>(ParserClass));
  return ParserClass(sql);
}

namespace {

// Codes from 100 up count as words alongside plain identifiers, so a keyword can serve as a table
// name.
bool IsWordCode(int code) { return code == lxIdent || code >= 100; }

}  // namespace

// Adds to the list without clearing it, so entries already there take part in the duplicate check.
// A statement without SELECT or FROM adds nothing.
void TSQLInfo::ParseTablesInfo(const std::string& sql, TCRTablesInfo& tables) {
  std::unique_ptr<TSQLParser> parser = CreateParser(sql);
  parser->OmitBlanks = true;
  parser->OmitComments = true;
  // Each table is added and then named in two calls; the open update avoids a full rebuild on
  // each. It must be closed on the exception path too, or the maps would stay empty.
  tables.BeginUpdate();
  try {
    int code = parser->ToLexemOf({lxWITH, lxSELECT});
    if (code == lxWITH) code = parser->ToLexem(lxSELECT, true);
    if (code == lxSELECT) code = parser->ToLexem(lxFROM, true);
    if (code == lxFROM) {
      code = parser->GetNextCode();
      ParseTableList(*parser, code, tables, false);
    }
  } catch (...) {
    tables.EndUpdate();
    throw;
  }
  tables.EndUpdate();
}

// code holds the current lexeme on entry and on return. The list ends at a right bracket, left for
// the caller to consume, at the end of text or, outside brackets, at a clause keyword. In a JOIN
// (b JOIN c ON b.x = c.x), d the bracketed part is read by recursion, giving a, b, c and d.
void TSQLInfo::ParseTableList(TSQLParser& parser, int& code, TCRTablesInfo& tables, bool inBrackets) {
  while (code != lxEnd) {
    if (parser.IsJoinLexem(code) || code == lxComma) {
      code = parser.GetNextCode();
      continue;
    }
    if ((!inBrackets && parser.IsClauseLexem(code)) || code == lxRightParen) return;
    if (code == lxLeftParen) {
      code = parser.GetNextCode();
      if (code == lxSELECT || code == lxWITH) {
        // A derived table: its own tables are not the statement's.
        int depth = 1;
        while (code != lxEnd && depth > 0) {
          code = parser.GetNextCode();
          if (code == lxLeftParen)
            ++depth;
          else if (code == lxRightParen)
            --depth;
        }
        // Steps over the closing bracket; an alias after it is passed over by the skipping loop
        // below.
        if (code != lxEnd) code = parser.GetNextCode();
      } else {
        ParseTableList(parser, code, tables, true);
        if (code == lxRightParen) code = parser.GetNextCode();
      }
    } else {
      ParseTableReference(parser, code, tables);
    }
    // Up to the next item of the list, or its end.
    int depth = 0;
    // Skips what follows a table, such as an ON condition. Counting brackets keeps the comma in ON
    // f(a.x, b.y) = 1 from starting a new table.
    while (code != lxEnd) {
      if (depth == 0) {
        if (code == lxComma || parser.IsJoinLexem(code)) break;
        if ((!inBrackets && parser.IsClauseLexem(code)) || code == lxRightParen) return;
      }
      if (code == lxLeftParen)
        ++depth;
      else if (code == lxRightParen)
        --depth;
      code = parser.GetNextCode();
    }
  }
}

void TSQLInfo::ParseTableReference(TSQLParser& parser, int& code, TCRTablesInfo& tables) {
  if (SkipsTokenBeforeTableName() && code == 133) code = parser.GetNextCode();
  std::string name;
  // Collects a dotted name such as s.t into one string. CurrentText belongs to the current lexeme,
  // so it must be read before GetNextCode.
  while (IsWordCode(code)) {
    name += parser.CurrentText;
    code = parser.GetNextCode();
    if (code != lxDot) break;
    name += '.';
    code = parser.GetNextCode();
  }
  if (name.empty()) return;
  if (code == lxAS && SkipAliasAs()) code = parser.GetNextCode();
  std::string text = parser.CurrentText;
  NormalizeNamePart(parser, code, text, name);
  std::string alias;
  // A keyword is accepted as an alias unless it is ON or starts a join or clause, since those
  // belong to the rest of the statement.
  if (code == lxIdent ||
      (code >= 100 && !parser.IsJoinLexem(code) && code != lxON && !parser.IsClauseLexem(code))) {
    alias = text;
    code = parser.GetNextCode();
  }
  // code stays on the bracket, and ParseTableList then skips the arguments by counting brackets.
  if (code == lxLeftParen) return;  // a function call
  name = NormalizeName(name, false, false);
  alias = NormalizeName(alias, false, false);
  // An entry with the same name and either the same alias or none already stands for this
  // reference.
  if (tables.FindByNameAndAlias(name, alias, false)) return;
  TCRTableInfo* table = tables.Add();
  table->SetTableName(name);
  table->SetTableAlias(alias);
}

// ---------------------------------------------------------------------------
// TSQLInfo: the select-list columns of a statement

void TSQLInfo::ParseColumnsInfo(const std::string& sql, TCRColumnsInfo& columns) {
  std::unique_ptr<TSQLParser> parser = CreateParser(sql);
  parser->OmitBlanks = true;
  parser->OmitComments = true;
  // NormalizeName must see the quotes to know which names keep their case; it strips them
  // afterwards.
  parser->KeepQuotes = true;
  int code = parser->ToLexemOf({lxWITH, lxSELECT});
  // Steps back so that the ToLexem call below finds this same SELECT; after WITH it searches on
  // for one.
  if (code == lxSELECT) parser->Back();
  if (code == lxEnd) return;
  if (parser->ToLexem(lxSELECT, true) != lxSELECT) return;

  code = parser->GetNextCode();
  while (code != lxEnd && code != lxFROM) {
    while (parser->IsSelectModifier(code)) code = parser->GetNextCode();
    if (code == lxEnd || code == lxFROM) break;

    std::string table, name, alias, expression;
    bool isExpression = false;
    int previous = code;
    if (code == lxIdent || code == lxStar || (code >= 100 && code != lxFROM)) {
      std::vector<std::string> parts{parser->CurrentText};
      code = parser->GetNextCode();
      while (code == lxDot && parts.size() < 4) {
        code = parser->GetNextCode();
        if (!(code == lxIdent || code == lxStar || code >= 100)) break;
        parts.push_back(parser->CurrentText);
        code = parser->GetNextCode();
      }
      // The last part is the column and the parts before it form the table: s.t.id gives table s.t
      // and name id.
      name = parts.back();
      parts.pop_back();
      for (size_t i = 0; i < parts.size(); ++i) table += (i ? "." : "") + parts[i];
      AfterColumnName(*parser, code);
      if (code == lxAS) code = parser->GetNextCode();
      if (code == lxIdent || (code >= 100 && code != lxFROM)) {
        alias = parser->CurrentText;
        code = parser->GetNextCode();
      }
      if (!(code == lxEnd || code == lxComma || code == lxFROM)) {
        // More follows: an expression that starts with what was read.
        isExpression = true;
        expression = table.empty() ? name : table + "." + name;
        // What looked like an alias is dropped; the expression loop below determines the alias
        // again.
        alias.clear();
        previous = lxIdent;
      } else if (parser->IsNullText(name)) {
        isExpression = true;
        expression = name;
      }
    } else {
      isExpression = true;
      previous = 0;
    }

    // A lone NULL already stands at the end of its item, so it skips this block and keeps the
    // alias read above.
    if (isExpression && !(code == lxEnd || code == lxComma || code == lxFROM)) {
      int depth = 0;
      std::string candidate;
      while (code != lxEnd && !(depth == 0 && (code == lxComma || code == lxFROM))) {
        if (code == lxLeftParen)
          ++depth;
        else if (code == lxRightParen)
          --depth;
        // Only an AS outside brackets introduces an alias; the one in cast(x as int) stays in the
        // text. previous is left alone, so the next word still counts as following an operand.
        if (depth == 0 && code == lxAS) {
          code = parser->GetNextCode();
          continue;
        }
        const bool word = code == lxIdent || code >= 100;
        const bool afterOperand =
            previous == lxIdent || previous == lxNumber || previous == lxString || previous >= 100 ||
            previous == lxRightParen;
        // More text follows the candidate, so it was not the alias and goes back into the
        // expression.
        if (!candidate.empty()) {
          expression += candidate;
          candidate.clear();
        }
        // A word right after an operand may be the alias and is held back until the next lexeme
        // decides. For f(a) n, the word n follows a right bracket and ends the item, leaving f(a)
        // as the expression and n as the alias.
        if (depth == 0 && word && afterOperand)
          candidate = parser->CurrentText;
        else
          expression += parser->CurrentText;
        previous = code;
        code = parser->GetNextCode();
      }
      alias = candidate;
    }

    auto column = std::make_unique<TCRColumnInfo>();
    if (isExpression) {
      column->Expression = expression;
    } else {
      column->Name = NormalizeName(name, false, true);
      column->Table = NormalizeName(table, false, true);
    }
    column->TableIndex = -1;
    column->Alias = NormalizeName(alias, false, true);
    columns.Add(std::move(column));
    if (code == lxComma) code = parser->GetNextCode();
  }
}

// ---------------------------------------------------------------------------
// TCRFieldDesc

void TCRFieldDesc::Assign(const TFieldDesc& source) {
  const auto* src = dynamic_cast<const TCRFieldDesc*>(&source);
  OSTRIX_ASSERT(src != nullptr);
  TFieldDesc::Assign(source);
  DBType = src->DBType;
  DBLength = src->DBLength;
  DBScale = src->DBScale;
  MapRule = src->MapRule;
  MapLength = src->GetMapLength();
  MapScale = src->MapScale;
  MapHasValueLen = src->MapHasValueLen;
  MapConverter = src->MapConverter;
}

// With encryption on, fields that do not come from tableInfo become read-only, including those
// with no table. With it off, ReadOnly is cleared and fields of other tables also stop being
// required. Calculated fields are left alone.
void TCRFieldDesc::SetEncrypted(bool encrypted, TCRTableInfo* tableInfo) {
  if (FieldDescKind == fdkCalculated) return;
  const bool ownTable = TableInfo != nullptr && TableInfo == tableInfo;
  if (encrypted) {
    if (!ownTable) ReadOnly = true;
  } else {
    ReadOnly = false;
    if (TableInfo != tableInfo) Required = false;
  }
}

std::string TCRFieldDesc::GetActualNameQuoted(const TSQLInfo& sqlInfo, bool quoteAll) {
  // One slot for each quoteAll value. The first non-empty result is kept and returned by later
  // calls, whichever sqlInfo they pass.
  std::string& cached = quotedName_[quoteAll ? 1 : 0];
  if (cached.empty())
    cached = (quoteAll || sqlInfo.QuotesNeeded(ActualName)) ? sqlInfo.QuoteName(ActualName) : ActualName;
  return cached;
}

}  // namespace ostrix
