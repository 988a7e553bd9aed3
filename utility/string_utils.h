// String helpers: compare, trim, format, convert, split, search and cut path texts.
// Thread-safe: every function is reentrant and keeps no state; results are new strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace QUARLO::Veldra::GeneralUtilityLib {

class StringUtility {
 public:
  // Comparison and case.
  [[nodiscard]] static bool isEqual(double a, double b, double tolerance);
  [[nodiscard]] static bool isEqualString(const std::string& a, const std::string& b,
                                          bool ignoreCase = false);
  [[nodiscard]] static bool startsWith(const std::string& text, const std::string& prefix,
                                       bool ignoreCase = false);
  [[nodiscard]] static bool endsWith(const std::string& text, const std::string& suffix,
                                     bool ignoreCase = false);
  [[nodiscard]] static std::string toUpper(const std::string& text);
  [[nodiscard]] static std::string toLower(const std::string& text);

  // Formatting. printToString formats text of any length (empty when memory runs out);
  // printToStringFixed formats at most 4095 characters and cuts anything longer.
  [[nodiscard]] static std::string printToString(const char* format, ...)
      __attribute__((format(printf, 1, 2)));
  [[nodiscard]] static std::string printToStringFixed(const char* format, ...)
      __attribute__((format(printf, 1, 2)));
  // head + filler + tail, exactly maxLength long, when the text is longer than maxLength.
  [[nodiscard]] static std::string abbreviate(const std::string& text, const std::string& filler,
                                              uint32_t maxLength);
  // Current local time as "YYYY-MM-DDThh:mm:ss.mmm".
  [[nodiscard]] static std::string getTimeStamp();
  [[nodiscard]] static std::string defaultIfEmpty(const std::string& text, std::string fallback);

  // Conversions: an empty text gives the fallback; otherwise the trimmed text must be a decimal
  // number (optional sign, fraction and exponent) as a whole, else the fallback is returned.
  // A text of blanks only reads as 0.
  [[nodiscard]] static double toDouble(const std::string& text, double fallback);
  // Truncated toward zero to 32 bits; out of range gives INT32_MIN as the 32-bit conversion does.
  [[nodiscard]] static int32_t toLong(const std::string& text, int32_t fallback);
  // Truncated toward zero to 64 bits, low 32 bits returned ("-1" gives 0xFFFFFFFF).
  [[nodiscard]] static uint32_t toULong(const std::string& text, uint32_t fallback);
  // "ON"/"OFF", else the first character: 1/T/Y true, 0/F/N false, anything else the fallback.
  [[nodiscard]] static bool toBoolean(const std::string& text, bool fallback);
  [[nodiscard]] static bool isPercent(const std::string& text);
  // toDouble of the part before the first "%" (the caller divides by 100).
  [[nodiscard]] static double percentToDouble(const std::string& text, double fallback);

  // Windows path texts, split as drive, directory, name and extension.
  // Cuts from the last "." (wherever it stands) and appends "." + extension when not empty.
  [[nodiscard]] static std::string replaceExtension(const std::string& path,
                                                    const std::string& extension);
  // Drive + directory, with the trailing separator.
  [[nodiscard]] static std::string getFolder(const std::string& path);
  // (drive + directory, name + extension).
  [[nodiscard]] static std::pair<std::string, std::string> splitPath(const std::string& path);
  // (name, extension without its dot).
  [[nodiscard]] static std::pair<std::string, std::string> splitFileName(const std::string& path);

  // Searching and replacing. find gives (position, pattern length), or (npos, 0) when absent.
  [[nodiscard]] static std::pair<std::size_t, std::size_t> find(const std::string& text,
                                                                const std::string& pattern,
                                                                bool ignoreCase = false);
  [[nodiscard]] static std::pair<std::size_t, std::size_t> findFrom(std::size_t start,
                                                                    const std::string& text,
                                                                    const std::string& pattern,
                                                                    bool ignoreCase = false);
  // Makes min(maxCount, text length) passes, each replacing the first occurrence found from the
  // start of the changed text; stops early when nothing is found. Returns the replacements made.
  static uint32_t replaceAll(std::string& text, const std::string& what, const std::string& with,
                             bool ignoreCase = false, uint32_t maxCount = 0xFFFFFFFFu);

  // Tokens between the separator characters, trimmed; empty tokens are kept (",," gives one).
  // With count other than -1, empty tokens are added up to count. The separators must contain
  // neither the blank nor "|".
  [[nodiscard]] static std::vector<std::string> tokenize(const std::string& text, int32_t count,
                                                         const std::string& separators);
  // tokenize, then toDouble of each token; with firstIsFallback the value of token 0 is the
  // fallback of the later tokens.
  [[nodiscard]] static std::vector<double> tokenizeToDoubles(const std::string& text, int32_t count,
                                                             double fallback, bool firstIsFallback,
                                                             const std::string& separators);
};

// Copy without the leading / trailing / both C isspace characters.
[[nodiscard]] std::string trimLeft(const std::string& text);
[[nodiscard]] std::string trimRight(const std::string& text);
[[nodiscard]] std::string chopSpaces(const std::string& text);

// The tokens between runs of separator characters; never an empty token.
[[nodiscard]] std::vector<std::string> split(const std::string& text,
                                             const std::string& separators);

// The fields between single separator characters, empty ones included ("a||b" gives "a", "", "b";
// "" gives one empty field).
[[nodiscard]] std::vector<std::string> splitFields(const std::string& text, char separator);

// low when value < low, else high when value > high, else value.
[[nodiscard]] int clamp(int low, int value, int high);

}  // namespace QUARLO::Veldra::GeneralUtilityLib
