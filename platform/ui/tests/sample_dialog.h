// The sample dialog of the window system's tests: one control of every kind, laid out as a
// classic dialog. Used by the picture test and the live-window test.
#pragma once

#include <string>

#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grid_control.h"
#include "platform/ui/render.h"

namespace QUARLO::Veldra::Platform::Ui::Testing {

// A 16 x 16 folder face drawn with the drawing calls.
inline Picture FolderFace() {
  Picture face = CreatePicture(16, 16, 0, false);
  // Repacks a colour with red in its low byte into an opaque pixel with red in bits 16 to 23, so
  // 0x5AD6FF is stored as 0xFFFFD65A. Pixels run row by row, 16 to a row; x and y must stay within
  // 0 to 15, as the index is not checked.
  auto put = [&face](int x, int y, Colour c) {
    const Colour rgb = ResolveColour(c);
    face->pixels[static_cast<size_t>(y * 16 + x)] =
        0xFF000000u | ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
  };
  // The body fills rows 4 to 13 and columns 1 to 14, with the tab on row 3 above it. The darker
  // edges reuse row 13 and column 14, so they have to be drawn after the body.
  for (int y = 4; y < 14; ++y) {
    for (int x = 1; x < 15; ++x) put(x, y, Rgb(255, 214, 90));
  }
  for (int x = 1; x < 7; ++x) put(x, 3, Rgb(255, 214, 90));
  for (int x = 1; x < 15; ++x) put(x, 13, Rgb(150, 110, 20));
  for (int y = 4; y < 14; ++y) put(14, y, Rgb(150, 110, 20));
  return face;
}

// Builds the sample dialog's design. `tablePath` names a grid table file ("" for an empty grid).
inline void SampleDesign(Form& f, const std::string& tablePath) {
  f.SetBorderStyle(3);
  f.SetCaption("Sample dialog");
  // The rectangle has no extent and supplies just the position (40, 30); the client size set next
  // gives the form its size.
  f.SetBounds(RectPx{40, 30, 40, 30});
  f.SetClientSize(640, 440);

  TabStrip& tabs = f.Add<TabStrip>("ctrl_tab");
  tabs.SetBounds(RectPx{8, 8, 632, 392});
  tabs.AddTab(0, "", "&General");
  tabs.AddTab(0, "", "Layout").tag = "2";

  // Controls added with &frame are placed relative to the frame, not the form. The last argument
  // numbers controls that share a name, counting from 0 for each name, so a new "ctrl_lbl" in the
  // frame needs the next free number.
  Frame& frame = f.Add<Frame>("ctrl_frm", nullptr, 0);
  frame.SetBounds(RectPx{16, 38, 316, 380});
  frame.SetCaption("Values");

  Label& heading = f.Add<Label>("ctrl_lbl", &frame, 0);
  heading.SetBounds(RectPx{10, 18, 290, 34});
  heading.SetFontBold(true);
  heading.SetCaption("Heading of the page");

  Label& name = f.Add<Label>("ctrl_lbl", &frame, 1);
  name.SetBounds(RectPx{10, 43, 90, 60});
  name.SetCaption("&Name:");
  TextBox& text = f.Add<TextBox>("ctrl_txt", &frame, 0);
  text.SetBounds(RectPx{95, 40, 285, 61});
  text.SetText("Typed text");

  Label& secret = f.Add<Label>("ctrl_lbl", &frame, 2);
  secret.SetBounds(RectPx{10, 70, 90, 87});
  secret.SetCaption("Password:");
  TextBox& password = f.Add<TextBox>("ctrl_txt", &frame, 1);
  password.SetBounds(RectPx{95, 67, 190, 88});
  password.SetPasswordChar("*");
  password.SetText("secret");
  TextBox& disabled = f.Add<TextBox>("ctrl_txt", &frame, 2);
  disabled.SetBounds(RectPx{195, 67, 285, 88});
  disabled.SetText("Disabled");
  disabled.SetEnabled(false);

  Label& kind = f.Add<Label>("ctrl_lbl", &frame, 3);
  kind.SetBounds(RectPx{10, 97, 90, 114});
  kind.SetCaption("Kind:");
  ComboBox& combo = f.Add<ComboBox>("ctrl_cb_ns", &frame, 0);
  combo.SetBounds(RectPx{95, 94, 190, 115});
  combo.AddItem("Raster");
  combo.AddItem("Elevation");
  // Indexes count from 0, so 1 picks "Elevation"; the items have to be there before one can be
  // picked.
  combo.SetListIndex(1);
  ComboBox& list = f.Add<ComboBox>("ctrl_cb", &frame, 0);
  list.SetStyle(ComboBox::kDropdownList);
  list.SetBounds(RectPx{195, 94, 285, 115});
  list.AddItem("Nearest");
  list.AddItem("Bilinear");
  list.SetListIndex(0);

  ListBox& box = f.Add<ListBox>("ctrl_lst", &frame, 0);
  box.SetMultiSelect(2);
  box.SetBounds(RectPx{95, 122, 285, 190});
  for (const char* item :
       {"Red band", "Green band", "Blue band", "Near infrared", "Panchromatic", "Thermal"}) {
    box.AddItem(item);
  }
  // Rows 0 and 2 end up selected together with row 1 between them left out, which relies on the
  // multiple selection set above.
  box.SetSelected(0, true);
  box.SetSelected(2, true);

  CheckBox& on = f.Add<CheckBox>("ctrl_chk", &frame, 0);
  on.SetBounds(RectPx{10, 198, 140, 215});
  on.SetCaption("&Visible");
  // The three check boxes show one state each: 1 is ticked, the second keeps its initial value,
  // and 2 is the mixed state.
  on.SetValue(1);
  CheckBox& off = f.Add<CheckBox>("ctrl_chk", &frame, 1);
  off.SetBounds(RectPx{150, 198, 285, 215});
  off.SetCaption("Read only");
  CheckBox& grey = f.Add<CheckBox>("ctrl_chk", &frame, 2);
  grey.SetBounds(RectPx{10, 220, 140, 237});
  grey.SetCaption("Mixed");
  grey.SetValue(2);

  Label& colourLabel = f.Add<Label>("ctrl_lbl", &frame, 4);
  colourLabel.SetBounds(RectPx{10, 247, 90, 264});
  colourLabel.SetCaption("Colour:");
  TextBox& colour = f.Add<TextBox>("ctrl_txt", &frame, 3);
  colour.SetBounds(RectPx{95, 244, 190, 265});
  // The text agrees with the swatch beside it: with red in the low byte, Rgb(255, 0, 0) is the
  // number 255.
  colour.SetText("255");
  PictureBox& swatch = f.Add<PictureBox>("ctrl_pic", &frame, 0);
  swatch.SetBounds(RectPx{197, 244, 218, 265});
  swatch.SetBackColor(Rgb(255, 0, 0));
  CommandButton& picker = f.Add<CommandButton>("ctrl_btn", &frame, 0);
  picker.SetBounds(RectPx{225, 243, 250, 266});
  picker.SetPicture(FolderFace());

  Label& wrapped = f.Add<Label>("ctrl_lbl", &frame, 5);
  wrapped.SetBounds(RectPx{10, 275, 285, 305});
  wrapped.SetCaption("A long description that the label wraps onto a second line of its own.");

  Line& line = f.Add<Line>("ctrl_ln", &frame, 0);
  // Line ends are given in twips, 15 to a pixel at 96 dots per inch, whereas bounds are in pixels.
  // 150 is therefore pixel 10, the left margin of the labels, and 310 * 15 is pixel 310.
  line.SetX1(150);
  line.SetY1(310 * 15);
  line.SetX2(285 * 15);
  line.SetY2(310 * 15);
  line.SetBorderColor(SystemColour(kColorBtnShadow));

  TextBox& memo = f.Add<TextBox>("ctrl_mtxt", &frame, 0);
  memo.SetMultiLine(true);
  memo.SetBounds(RectPx{10, 316, 285, 354});
  memo.SetText("First line\r\nSecond line");

  Image& image = f.Add<Image>("imgFolder");
  image.SetBounds(RectPx{610, 16, 626, 32});
  image.SetPicture(FolderFace());
  image.SetVisible(false);

  ListView& view = f.Add<ListView>("mlv");
  view.SetBounds(RectPx{326, 40, 620, 150});
  ImageList& icons = f.Add<ImageList>("img_lst");
  icons.AddImage(0, "fldr", FolderFace());
  // The view receives the address of the image list, so the list has to stay alive as long as the
  // view uses it; both are added to the same form.
  view.SetSmallIcons(&icons);
  // At 15 units to a pixel the columns are 140, 90 and 60 pixels wide, 290 in all, which fits the
  // 294 pixels of the view.
  view.AddColumn(0, "", "Name", 2100);
  view.AddColumn(0, "", "Pixels", 1350);
  view.AddColumn(0, "", "Kind", 900);
  ListItem& first = view.AddItem(0, "", "Scenes", 0, 1);
  // Sub-items fill the columns after the first, so the empty string leaves "Pixels" blank for the
  // folder. Each returned reference is used before the next item is added, so none has to survive
  // growth of the list.
  first.subItems = {"", "folder"};
  ListItem& second = view.AddItem(0, "", "north.tif", 0, 0);
  second.subItems = {"4096 x 4096", "file"};
  ListItem& third = view.AddItem(0, "", "south.tif", 0, 0);
  third.subItems = {"2048 x 2048", "file"};
  view.SetSelectedIndex(2);

  TreeView& tree = f.Add<TreeView>("TVCtrl");
  tree.SetBounds(RectPx{326, 156, 470, 260});
  // AddNode returns the index that later calls name as their parent, so parents must be added
  // before their children. Here "RasterGroups" and the text node hang under the root, and the
  // group under "RasterGroups".
  const int32_t root = tree.AddNode(0, TreeView::kLast, "", "ServiceDefinition");
  const int32_t groups = tree.AddNode(root, TreeView::kChild, "", "RasterGroups");
  tree.AddNode(groups, TreeView::kChild, "", "Group [name=North]");
  tree.Node(tree.AddNode(root, TreeView::kChild, "", "a text node")).foreColor = Rgb(0, 0, 255);
  tree.SetExpanded(root, true);
  tree.SetExpanded(groups, true);
  tree.SetSelectedNode(groups);

  MonthView& calendar = f.Add<MonthView>("mv");
  calendar.SetBounds(RectPx{476, 156, 620, 300});
  // A fixed day keeps the selection in the picture from depending on when the test runs.
  calendar.SetValue(Date{2009, 3, 5});

  GridControl& grid = f.Add<GridControl>("matgrid");
  grid.SetBounds(RectPx{326, 266, 470, 380});
  // The result is dropped on purpose: a failure reported through it does not stop the rest of the
  // dialog from being built.
  if (!tablePath.empty()) (void)grid.LoadTPD(tablePath);

  VScrollBar& scroll = f.Add<VScrollBar>("VNScroll");
  scroll.SetBounds(RectPx{604, 306, 620, 380});
  scroll.SetMax(10);
  scroll.SetLargeChange(4);
  scroll.SetValue(3);

  PictureBox& slider = f.Add<PictureBox>("ctrl_sldr", nullptr, 0);
  // Without a border the client area can use the full 120 pixels of the bounds; DrawSlider takes
  // its strip width from that client area.
  slider.SetBorderStyle(0);
  slider.SetBounds(RectPx{476, 310, 596, 330});
  slider.SetBackColor(SystemColour(kColorBtnFace));

  CommandButton& ok = f.Add<CommandButton>("cmd_btn", nullptr, 0);
  ok.SetBounds(RectPx{388, 404, 468, 427});
  ok.SetCaption("&OK");
  ok.SetDefault(true);
  CommandButton& cancel = f.Add<CommandButton>("cmd_btn", nullptr, 1);
  cancel.SetBounds(RectPx{472, 404, 552, 427});
  cancel.SetCaption("&Cancel");
  cancel.SetCancel(true);
  CommandButton& apply = f.Add<CommandButton>("cmd_btn", nullptr, 2);
  apply.SetBounds(RectPx{556, 404, 636, 427});
  apply.SetCaption("&Apply");
  apply.SetEnabled(false);

  Line& dark = f.Add<Line>("DarkLine");
  dark.SetX1(0);
  // A dark line on row 397 and a light one directly below on row 398 form an engraved groove
  // between the tab strip, which ends at 392, and the buttons, which start at 404. Column 639 is
  // the last of the 640.
  dark.SetY1(397 * 15);
  dark.SetX2(639 * 15);
  dark.SetY2(397 * 15);
  dark.SetBorderColor(Rgb(0x40, 0x40, 0x40));
  Line& light = f.Add<Line>("LightLine");
  light.SetX1(0);
  light.SetY1(398 * 15);
  light.SetX2(639 * 15);
  light.SetY2(398 * 15);
  light.SetBorderColor(Rgb(0xFF, 0xFF, 0xFF));

  tabs.ZOrder(1);  // the tab strip lies behind the controls on it
  // Puts the name box first in the tab order although several controls were added before it.
  text.SetTabIndex(0);
}

// Draws the slider's strip and thumb on its picture box as the slider control does: off screen,
// then copied in one block.
inline void DrawSlider(PictureBox& slider, int32_t position) {
  const Hdc target = slider.hDC();
  const int32_t width = slider.ClientSize().cx;
  const Hdc memory = CreateCompatibleDC(target);
  // The bitmap is made to match the target because a new GDI memory context starts with a
  // monochrome one. Nine rows hold the line on row 0 and the thumb on rows 1 to 8.
  const Hgdiobj bitmap = CreateCompatibleBitmap(target, width, 9);
  const Hgdiobj old = SelectObject(memory, bitmap);
  // A new bitmap has no defined content, so the strip is first filled with the face colour that
  // the slider box has as its background.
  FillRect(memory, RectPx{0, 0, width, 9}, GetSysColorBrush(kColorBtnFace));
  const Hgdiobj pen = CreatePen(kPsSolid, 1, Rgb(0, 0, 0));
  SelectObject(memory, pen);
  MoveToEx(memory, 7, 0, nullptr);
  // LineTo leaves out its end point, so at a width of 120 the line covers columns 7 to 112, with 7
  // free columns on either side.
  LineTo(memory, width - 7, 0);
  const Hgdiobj thumb = CreateSolidBrush(Rgb(10, 36, 106));
  // `position` is the left edge of the thumb in pixels and is not clamped; 0 to width - 16 keeps
  // the whole thumb on the strip.
  FillRect(memory, RectPx{position, 1, position + 16, 9}, thumb);
  BitBlt(target, 0, 6, width, 9, memory, 0, 0, kSrcCopy);
  SelectObject(memory, old);
  DeleteObject(thumb);
  DeleteObject(pen);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

}  // namespace QUARLO::Veldra::Platform::Ui::Testing
