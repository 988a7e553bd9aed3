/*
 * Joins the pieces of where, with no separator added between them, into the text that CatchAllInto
 * records.
 */
#include "utility/catch_all.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

std::string UnknownFatalErrorText(std::initializer_list<std::string_view> where) {
  std::string text = "Unknown fatal error occured in '";
  for (std::string_view piece : where) text.append(piece);
  text += "'.";
  return text;
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
