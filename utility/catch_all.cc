#include "utility/catch_all.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

std::string UnknownFatalErrorText(std::string_view where) {
  std::string text = "Unknown fatal error occured in '";
  text.append(where);
  text += "'.";
  return text;
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
