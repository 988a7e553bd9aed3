// The metadata record in the Tag text of every generated control, and its readers.
// Thread-safe: pure functions on the tag text they are given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace QUARLO::Veldra::Formulo {

// Value kinds (field 1 of a value record) and the two button shapes.
inline constexpr int32_t kKindString = 0;
inline constexpr int32_t kKindBool = 1;
inline constexpr int32_t kKindFloat = 2;
inline constexpr int32_t kKindInt = 3;  // INT and COLOR
inline constexpr int32_t kKindDate = 4;
inline constexpr int32_t kKindDateNR = 5;
inline constexpr int32_t kKindTime = 6;
inline constexpr int32_t kKindTimeNR = 7;
inline constexpr int32_t kKindDateTime = 8;
inline constexpr int32_t kKindMemo = 10;
inline constexpr int32_t kKindButton = 12;
inline constexpr int32_t kKindCommand = 13;

// Field numbers of a value record (counted from 0).
inline constexpr int32_t kTagName = 0;
inline constexpr int32_t kTagKind = 1;
inline constexpr int32_t kTagPath = 2;
inline constexpr int32_t kTagListStyle = 3;
inline constexpr int32_t kTagValidationRule = 4;
inline constexpr int32_t kTagHelp = 5;
inline constexpr int32_t kTagGroupMarker = 6;
inline constexpr int32_t kTagId = 7;
inline constexpr int32_t kTagPickerWindow = 8;
inline constexpr int32_t kTagFlags = 9;

// Group markers (field 6).
inline constexpr int16_t kGroupNone = 0;
inline constexpr int16_t kGroupMember = 1;
inline constexpr int16_t kGroupKeyCombo = 10;

// Flag bits (field 9).
inline constexpr int32_t kTagFlagSpatialReference = 1;

// The value kind of an element's _TYPE_ word (compared upper-cased; an empty or unknown word is
// text, kind 0).
[[nodiscard]] int32_t ValueKindOfType(std::string_view typeWord);

namespace xMain {

// Field `index` of the tag split at ","; the empty text beyond the last field. Index 2: *extra
// receives the text behind the field's first ":" when it has one. Index 9: the fields from 9 on
// are joined with "," again; when that text holds "[" behind its first character, the part before
// the "[" is returned and *extra receives the rest. Otherwise *extra is left as it was.
[[nodiscard]] std::string GetTagField(std::string_view tag, int32_t index, std::string* extra);

// Field 6 as a 16-bit number into *marker; true when it is 1 or more. A field that is not a
// 16-bit number gives false and leaves *marker as it was.
[[nodiscard]] bool GetCtrlGroupIndex(std::string_view tag, int16_t* marker);

// Field 9 read as a 32-bit number, bitwise-and the mask, is not 0; an empty or non-numeric
// field gives false.
[[nodiscard]] bool HasTagFlag(std::string_view tag, int32_t mask);

}  // namespace xMain
}  // namespace QUARLO::Veldra::Formulo
