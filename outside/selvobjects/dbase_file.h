// Writes into the dBase (.dbf) file of a shapefile or table directly, for the cases where going
// through OGR row by row costs a write (and a read) for each row: the end-of-file mark, new values
// of one number field for many rows, and a number field added to a file of many rows. The bytes
// written are those OGR writes for the same values. Functions of the file only; the caller keeps
// other writers (an open OGR dataset) off the file while they run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "outside/selvobjects/fields.h"

namespace QUARLO::Veldra::Selv {

// Ends the file with its end-of-file mark (0x1A) when it ends right after its last row; a file of
// any other length, or one that cannot be read, is left as it is.
void SetDbaseEndOfFileMark(const std::string& path);

// Writes the values into the number field at `field` (its position among the file's fields,
// from 0) of the rows named by their number (from 0), each formatted as OGR formats it for that
// field's width and decimals (a number with more digits than the width holds is cut to the width,
// as OGR cuts it; a null fills the field with '*'). The other fields and the rows' deletion marks
// stay as they are; the header's date of last update becomes today. False, with the reason, when
// the file cannot be read or written, the field is not a number field or a value cannot be
// written (a row that does not exist, an integer wider than the field): nothing is written then;
// also false for a row marked deleted, which is left as it is while the other rows are written.
[[nodiscard]] bool WriteDbaseNumbers(const std::string& path, int field,
                                     const std::vector<std::pair<int64_t, FieldValue>>& values,
                                     std::string* error);

// Adds a number field (dBase type N) of that width and number of decimals after the file's fields,
// null ('*') in every row, in one pass: the file is written anew beside the old one and takes its
// place when whole, so that a failure leaves the old file as it was. The file is the one the
// shapefile library makes when it adds the field. False, with the reason, when the file cannot be
// read or written, the name is not one of 1 to 10 letters, digits and underscores or the width
// not one of 1 to 255 places holding the decimals, or the file's header is not of the plain
// layout the library writes (the caller adds the field another way then).
[[nodiscard]] bool AddDbaseNumberField(const std::string& path, const std::string& name, int width,
                                       int decimals, std::string* error);

}  // namespace QUARLO::Veldra::Selv
