// Stand-in for the grid product the form engine hooks: a recordset over a table file and a simple
// grid window that shows it ("ThunderRT6UserControlDC" holding one "SGGrid.CtlWin.10" child, the
// classes the engine's window hook looks for). Table files are UTF-8 text, one record a line,
// fields separated by tabs; the first line names the fields. Not thread-safe: used on the thread of
// the window system; the form owns the grid control.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace QUARLO::Veldra::Platform::Ui {

// The class names (ProgIDs) under which the grid product is known: its recordset and its grid
// control, both of version 6.
inline constexpr const char* kGridRecordsetProgId = "MATgridDAO6.mgRecordset";
inline constexpr const char* kGridControlProgId = "MatgridControl6.ctlMATgrid";

// The recordset, with the member names the engine calls. Reads a table file into memory.
class GridRecordset {
 public:
  // Opens a table file (Windows or operating-system path); `options` is not used by tables of
  // this stand-in. False when the file cannot be read or names no field.
  bool OpenTPD(const std::string& path, const std::string& options);
  [[nodiscard]] bool IsInitialised() const { return initialised_; }
  [[nodiscard]] int32_t MajorVER() const { return 1; }
  [[nodiscard]] int32_t fieldcount() const { return static_cast<int32_t>(fields_.size()); }
  // The name of field `index` (from 0); throws UiError 9 outside the fields.
  [[nodiscard]] const std::string& FieldName(int32_t index) const;
  // The value of a field of the current record; throws UiError 3265 for an unknown field and
  // 3021 when there is no current record.
  [[nodiscard]] std::string GetFieldValue(const std::string& field) const;
  [[nodiscard]] int32_t RecordCount() const { return static_cast<int32_t>(records_.size()); }
  void MoveFirst() { current_ = 0; }
  void MoveNext() {
    if (current_ < RecordCount()) ++current_;
  }
  [[nodiscard]] bool Eof() const { return current_ >= RecordCount(); }
  [[nodiscard]] int32_t Position() const { return current_; }

  [[nodiscard]] const std::vector<std::string>& Fields() const { return fields_; }
  // The value at a record and field (from 0); empty outside the table.
  [[nodiscard]] std::string Value(int32_t record, int32_t field) const;
  void SetValue(int32_t record, int32_t field, const std::string& value);

 private:
  bool initialised_ = false;
  std::vector<std::string> fields_;
  std::vector<std::vector<std::string>> records_;
  int32_t current_ = 0;
};

class GridControl;

// The cells window of the grid: draws the records and turns clicks into the current cell.
class GridCells : public Window {
 public:
  GridCells(Form& form, GridControl& grid);
  [[nodiscard]] Window* EventTarget() override;
  [[nodiscard]] GridControl& Grid() const { return grid_; }

 protected:
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;
  void OnMouseDown(int16_t button, int16_t shift, PointPx at) override;
  void OnMouseUp(int16_t button, int16_t shift, PointPx at) override;

 private:
  GridControl& grid_;
};

// The grid control: holds the keyboard focus, moves the current cell with the arrow keys, and
// edits the current cell's value by typing (Enter or a move keeps it, Esc restores it).
class GridControl : public Window {
 public:
  explicit GridControl(Form& form);
  ~GridControl() override;
  // Loads a table file; false when it cannot be read.
  bool LoadTPD(const std::string& path);
  [[nodiscard]] GridRecordset& Recordset() { return recordset_; }
  [[nodiscard]] const GridRecordset& Recordset() const { return recordset_; }
  [[nodiscard]] GridCells* Cells() const { return cells_; }
  // The current cell (record and field from 0).
  [[nodiscard]] int32_t CurrentRow() const { return row_; }
  [[nodiscard]] int32_t CurrentColumn() const { return column_; }
  void SetCurrentCell(int32_t row, int32_t column);
  // The text being typed into the current cell; empty when not editing.
  [[nodiscard]] bool Editing() const { return editing_; }
  [[nodiscard]] const std::string& EditText() const { return editText_; }
  [[nodiscard]] int32_t RowHeight() const;
  [[nodiscard]] int32_t ColumnWidth(int32_t column) const;
  [[nodiscard]] int32_t TopRow() const { return topRow_; }
  // The cell under a point of the cells window; false when none.
  bool CellAt(PointPx at, int32_t* row, int32_t* column) const;
  [[nodiscard]] bool CanTakeFocus() const override { return true; }

 protected:
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;
  void OnCreated() override;
  void OnDestroying() override;
  void OnBoundsChanged() override;
  void OnKeyDown(int vk, int16_t shift) override;
  void OnChar(uint32_t character) override;

 private:
  void Commit();
  GridRecordset recordset_;
  GridCells* cells_ = nullptr;
  std::unique_ptr<GridCells> ownedCells_;
  int32_t row_ = 0;
  int32_t column_ = 0;
  int32_t topRow_ = 0;
  bool editing_ = false;
  std::string editText_;
};

}  // namespace QUARLO::Veldra::Platform::Ui
