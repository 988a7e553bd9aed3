// The 16 x 16 faces of the page's picker and group buttons and the icons of the list view's rows,
// drawn in code.
// Thread-safe: pure functions that make new pictures.
#pragma once

#include <cstdint>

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
// The icon of a list view row by its code: 1 folder, 2 file, 3 the ".." row, 4 catalog,
// 5 service, 6 an entry whose icon is empty (a blank picture).
[[nodiscard]] Platform::Ui::Picture DrawListIcon(int32_t code);

}  // namespace QUARLO::Veldra::Formulo
