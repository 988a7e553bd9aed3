/*
 * Loads a table of tab-separated text into memory and lets the user walk over and edit its cells.
 * The grid control owns the records, the current cell and the text being typed, and it creates one
 * child window that covers it. A click on the child goes through CellAt to SetCurrentCell, and the
 * arrow keys end there too; that method stores a pending edit before it moves and scrolls. Edits
 * change the records in memory and are not written to the file.
 */
#include "platform/ui/grid_control.h"

#include <algorithm>
#include <fstream>

#include "platform/base/os_path.h"
#include "platform/ui/form.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// Keeps empty parts, so a line with n tabs gives n + 1 parts: "a\t\tb" becomes "a", "" and "b".
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return parts;
}

}  // namespace

// ===== GridRecordset =====

bool GridRecordset::OpenTPD(const std::string& path, const std::string&) {
  // The old table is dropped before the file is opened, so a failed load leaves no records behind.
  initialised_ = false;
  fields_.clear();
  records_.clear();
  current_ = 0;
  std::ifstream in(ToOsPath(path), std::ios::binary);
  if (!in) return false;
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      first = false;
      if (line.empty()) return false;
      fields_ = SplitTabs(line);
      continue;
    }
    if (line.empty()) continue;
    std::vector<std::string> record = SplitTabs(line);
    // Short records are padded with empty values and long ones cut: with three fields, "a\tb"
    // becomes "a", "b", "". GetFieldValue and Value check a field index against fields_ alone and
    // rely on this width.
    record.resize(fields_.size());
    records_.push_back(std::move(record));
  }
  initialised_ = !fields_.empty();
  return initialised_;
}

const std::string& GridRecordset::FieldName(int32_t index) const {
  if (index < 0 || index >= fieldcount()) throw UiError(9, "Subscript out of range");
  return fields_[static_cast<size_t>(index)];
}

std::string GridRecordset::GetFieldValue(const std::string& field) const {
  const auto it = std::find(fields_.begin(), fields_.end(), field);
  if (it == fields_.end()) throw UiError(3265, "Item not found in this collection");
  if (Eof()) throw UiError(3021, "No current record");
  return records_[static_cast<size_t>(current_)][static_cast<size_t>(it - fields_.begin())];
}

std::string GridRecordset::Value(int32_t record, int32_t field) const {
  if (record < 0 || record >= RecordCount() || field < 0 || field >= fieldcount()) return {};
  return records_[static_cast<size_t>(record)][static_cast<size_t>(field)];
}

void GridRecordset::SetValue(int32_t record, int32_t field, const std::string& value) {
  if (record < 0 || record >= RecordCount() || field < 0 || field >= fieldcount()) return;
  records_[static_cast<size_t>(record)][static_cast<size_t>(field)] = value;
}

// ===== GridCells =====

GridCells::GridCells(Form& form, GridControl& grid)
    : Window(Kind::kGridCells, &form, form.System(), "SGGrid.CtlWin.10", true), grid_(grid) {
  backColor_ = SystemColour(kColorWindow);
  foreColor_ = SystemColour(kColorWindowText);
  exStyle_ = 0;  // its clicks reach the grid control as parent notifications
  tabStop_ = false;
}

Window* GridCells::EventTarget() { return &grid_; }

std::unique_ptr<Window> GridCells::CreateSame(Form&) const {
  throw UiError(5, "Invalid procedure call or argument");
}

void GridCells::OnMouseDown(int16_t button, int16_t, PointPx at) {
  if (button != kLeftButton) return;
  if (!grid_.HasFocus() && grid_.IsShown() && grid_.IsEnabledInTree()) {
    System().SetFocus(&grid_);
  }
  int32_t row = 0;
  int32_t column = 0;
  if (grid_.CellAt(at, &row, &column)) grid_.SetCurrentCell(row, column);
}

void GridCells::OnMouseUp(int16_t button, int16_t shift, PointPx at) {
  Window::OnMouseUp(button, shift, at);
}

// ===== GridControl =====

GridControl::GridControl(Form& form)
    : Window(Kind::kUserControl, &form, form.System(), "ThunderRT6UserControlDC", true) {
  bounds_ = RectPx{0, 0, 240, 120};
  backColor_ = SystemColour(kColorWindow);
}

GridControl::~GridControl() = default;

void GridControl::OnCreated() {
  ownedCells_ = std::make_unique<GridCells>(*form_, *this);
  cells_ = ownedCells_.get();
  cells_->AttachTo(this, false);
  cells_->CreateHandle();
  // OnBoundsChanged does nothing while cells_ is null, so the child gets its size from this call.
  OnBoundsChanged();
}

void GridControl::OnDestroying() {
  if (cells_ == nullptr) return;
  cells_->DestroyHandle();
  cells_->Detach();
  // The child is handed to the window system instead of being deleted here. The null pointer then
  // makes a second call, and OnBoundsChanged, do nothing.
  system_->Bury(std::move(ownedCells_));
  cells_ = nullptr;
}

void GridControl::OnBoundsChanged() {
  if (cells_ != nullptr) cells_->SetBounds(RectPx{0, 0, bounds_.Width(), bounds_.Height()});
}

bool GridControl::LoadTPD(const std::string& path) {
  const bool ok = recordset_.OpenTPD(path, "");
  // Position and edit are reset even after a failed load, as OpenTPD has emptied the records by
  // then. A pending edit is dropped, not committed, because its row and column belonged to the old
  // table.
  row_ = 0;
  column_ = 0;
  topRow_ = 0;
  editing_ = false;
  Invalidate();
  return ok;
}

int32_t GridControl::RowHeight() const { return LineHeight(font_) + 5; }

int32_t GridControl::ColumnWidth(int32_t) const { return 80; }

bool GridControl::CellAt(PointPx at, int32_t* row, int32_t* column) const {
  const int32_t header = RowHeight();
  if (at.y < header || at.x < 0) return false;
  // The header takes one row height. With rows of 18 pixels and topRow_ 2, y = 40 gives (40 - 18)
  // / 18 + 2 = row 3; x = 170 falls in column 2, whose right edge is 240.
  const int32_t r = (at.y - header) / RowHeight() + topRow_;
  int32_t x = 0;
  for (int32_t c = 0; c < recordset_.fieldcount(); ++c) {
    x += ColumnWidth(c);
    if (at.x < x) {
      if (r >= recordset_.RecordCount()) return false;
      *row = r;
      *column = c;
      return true;
    }
  }
  return false;
}

void GridControl::SetCurrentCell(int32_t row, int32_t column) {
  if (recordset_.RecordCount() == 0 || recordset_.fieldcount() == 0) return;
  // Has to run before row_ and column_ change, as it stores the text into the cell they name.
  Commit();
  row_ = std::clamp(row, 0, recordset_.RecordCount() - 1);
  column_ = std::clamp(column, 0, recordset_.fieldcount() - 1);
  // One row is taken off for the header. A height of 120 with rows of 18 shows 6 - 1 = 5 records,
  // so going from topRow_ 0 to row 7 sets topRow_ to 3 and shows row 7 last.
  const int32_t rows = std::max(1, ClientSize().cy / RowHeight() - 1);
  if (row_ < topRow_) topRow_ = row_;
  if (row_ >= topRow_ + rows) topRow_ = row_ - rows + 1;
  Invalidate();
}

void GridControl::Commit() {
  if (!editing_) return;
  recordset_.SetValue(row_, column_, editText_);
  editing_ = false;
  editText_.clear();
  Invalidate();
}

std::unique_ptr<Window> GridControl::CreateSame(Form& form) const {
  return std::make_unique<GridControl>(form);
}

void GridControl::OnKeyDown(int vk, int16_t) {
  switch (vk) {
    case Vk::kUp:
      SetCurrentCell(row_ - 1, column_);
      break;
    case Vk::kDown:
      SetCurrentCell(row_ + 1, column_);
      break;
    case Vk::kLeft:
      SetCurrentCell(row_, column_ - 1);
      break;
    case Vk::kRight:
      SetCurrentCell(row_, column_ + 1);
      break;
    case Vk::kReturn:
      Commit();
      break;
    case Vk::kEscape:
      editing_ = false;
      editText_.clear();
      Invalidate();
      break;
    default:
      break;
  }
}

void GridControl::OnChar(uint32_t character) {
  if (recordset_.RecordCount() == 0 || recordset_.fieldcount() == 0) return;
  // The first key starts from an empty text, so typing replaces the old value instead of adding to
  // it. Backspace as the first key leaves an empty text, which a commit stores.
  if (!editing_) {
    editing_ = true;
    editText_.clear();
  }
  if (character == 8) {
    // Drops the trailing bytes of a UTF-8 character; its first byte goes after the loop. For "é"
    // (C3 A9), A9 goes here and C3 below.
    while (!editText_.empty() && (static_cast<unsigned char>(editText_.back()) & 0xC0) == 0x80) {
      editText_.pop_back();
    }
    if (!editText_.empty()) editText_.pop_back();
  } else if (character >= 32 && character < 128) {
    editText_.push_back(static_cast<char>(character));
  } else if (character >= 128) {
    editText_ += EncodeUtf8(character);
  }
  Invalidate();
}

}  // namespace QUARLO::Veldra::Platform::Ui
