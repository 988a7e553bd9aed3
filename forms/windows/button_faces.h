// The 16 x 16 faces of the page's picker and group buttons, drawn in code.
// Thread-safe: pure functions that make new pictures.
#pragma once

#include "platform/ui/gdi.h"

namespace QUARLO::Veldra::Formulo {

enum class ButtonFace { kSRSInfo, kRightArrow, kPlus, kMinus, kFolder, kMonthView, kFileOpen };
inline constexpr ButtonFace kAllButtonFaces[] = {
    ButtonFace::kSRSInfo, ButtonFace::kRightArrow, ButtonFace::kPlus,     ButtonFace::kMinus,
    ButtonFace::kFolder,  ButtonFace::kMonthView,  ButtonFace::kFileOpen,
};

// The page's image control that holds the face: "imgSRSInfo", "imgRightArrow", ...
[[nodiscard]] const char* ButtonFaceName(ButtonFace face);
[[nodiscard]] Platform::Ui::Picture DrawButtonFace(ButtonFace face);

}  // namespace QUARLO::Veldra::Formulo
