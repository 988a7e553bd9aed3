/*
 * Takes apart definition texts in which a backslash protects the next character, and offers small
 * list helpers for splitting and sorting. SplitAtUnescaped finds its delimiter in the raw text
 * first and only then passes both parts to UnescapeBackslashes; the other way round, protected
 * delimiters could no longer be told from real ones. The functions keep no state between calls.
 */
#include "forms/text_escapes.h"

#include "forms/form_strings.h"

namespace QUARLO::Veldra::Formulo {

namespace xMain {

void SplitEscapedLines(std::string_view text, std::vector<std::string>* lines) {
  lines->clear();
  size_t lineStart = 0;
  size_t i = 0;
  // Written with i + 1 because size() - 1 would wrap around for an empty text.
  while (i + 1 < text.size()) {
    // Looks back one character only: any backslash directly before this one blocks the break.
    if (text[i] == '\\' && text[i + 1] == 'n' && (i == 0 || text[i - 1] != '\\')) {
      lines->emplace_back(text.substr(lineStart, i - lineStart));
      i += 2;
      lineStart = i;
    } else {
      ++i;
    }
  }
  // Nothing is added when the text ends with a break, so "ends\n" gives one line.
  if (lineStart < text.size()) lines->emplace_back(text.substr(lineStart));
}

bool SplitAtUnescaped(std::string_view text, std::string_view delimiter, std::string* left,
                      std::string* right) {
  if (text.empty()) return false;
  // Both parts start as the whole text, which is the result when no free delimiter is found.
  std::string first(text);
  std::string second(text);
  if (!delimiter.empty()) {
    // Only the first character of the delimiter counts.
    const char d = delimiter[0];
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == d && (i == 0 || text[i - 1] != '\\')) {
        first = std::string(text.substr(0, i));
        second = std::string(text.substr(i + 1));
        break;
      }
    }
  }
  modAPIIMP::UnescapeBackslashes(first, left);
  modAPIIMP::UnescapeBackslashes(second, right);
  return true;
}

}  // namespace xMain

namespace modAPIIMP {

void UnescapeBackslashes(std::string_view text, std::string* result) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Steps over the backslash and copies the next character unseen, so the second of two
      // backslashes does not start a new escape.
      if (i + 1 < text.size()) out.push_back(text[++i]);
    } else {
      out.push_back(text[i]);
    }
  }
  *result = std::move(out);
}

}  // namespace modAPIIMP

namespace modCom {

void ExpandNewlines(std::string_view text, std::string* result) {
  *result = ReplaceAll(text, "\\n", "\r\n");
}

bool SplitItem(std::string_view text, int32_t index, std::string_view delimiter,
               std::string* item) {
  // A negative index has to be refused before the cast below, which would turn it into a huge
  // number.
  if (text.empty() || index < 0) return false;
  const std::vector<std::string> items = SplitText(text, delimiter);
  if (static_cast<size_t>(index) >= items.size()) return false;
  *item = items[index];
  return true;
}

bool SortStrings(std::vector<std::string>* items, int32_t order) {
  if (order == 0) return false;
  // The comparison result that triggers a swap: -1 puts the larger text first, 1 the smaller.
  const int swapWhen = order == 2 ? -1 : 1;
  // Signed, so an empty list gives -1 and the loops do not run.
  const int64_t last = static_cast<int64_t>(items->size()) - 1;
  // Each pass moves one text to its final place at i + 1. With order 2, b A c becomes b c A and
  // then c b A.
  for (int64_t i = last - 1; i >= 0; --i) {
    for (int64_t j = 0; j <= i; ++j) {
      // Equal texts compare as 0 and are never swapped, which keeps their order.
      if (CompareNoCase((*items)[j], (*items)[j + 1]) == swapWhen) {
        std::swap((*items)[j], (*items)[j + 1]);
      }
    }
  }
  return true;
}

}  // namespace modCom
}  // namespace QUARLO::Veldra::Formulo
