// The live display on GTK 3: every shown top-level window of the model is a GTK window whose
// drawing area paints the model's rendering; mouse and keys go back into the model. The only
// source of the layer that includes GTK.
#include <gtk/gtk.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/base/os_path.h"
#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/gtk_accessible.h"
#include "platform/ui/live_display.h"
#include "platform/ui/render_cairo.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// Keeps a map from model handles to GTK windows and carries traffic both ways. Shown, Changed and
// Hidden build, update and destroy the GTK side, while static signal handlers translate desktop
// events into calls on the WindowSystem. Button and key handlers then run the model's events and
// queue a redraw, and the painting itself happens later, when the GTK main loop delivers the draw
// signal. Pump, Wait and Flush drive that loop, and the choosers run a nested one until the user
// answers. The handlers share one LiveWindow record per GTK window, which has to outlive any
// handler still using it. OpenLiveDisplay must succeed before any of this is used, because it
// initialises GTK.
int VirtualKey(guint keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return static_cast<int>(keyval - GDK_KEY_a + 'A');
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return static_cast<int>(keyval - GDK_KEY_A + 'A');
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return static_cast<int>(keyval - GDK_KEY_0 + '0');
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) {
    return static_cast<int>(keyval - GDK_KEY_F1) + Vk::kF1;
  }
  switch (keyval) {
    case GDK_KEY_Tab:
    // GTK reports Shift+Tab as ISO_Left_Tab, so both keyvals must map to the one Tab key. The
    // shift state reaches the model through the Shift key's own events.
    case GDK_KEY_ISO_Left_Tab:
      return Vk::kTab;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      return Vk::kReturn;
    case GDK_KEY_Escape:
      return Vk::kEscape;
    case GDK_KEY_BackSpace:
      return Vk::kBack;
    case GDK_KEY_Delete:
      return Vk::kDelete;
    case GDK_KEY_Insert:
      return Vk::kInsert;
    case GDK_KEY_Home:
      return Vk::kHome;
    case GDK_KEY_End:
      return Vk::kEnd;
    case GDK_KEY_Page_Up:
      return Vk::kPrior;
    case GDK_KEY_Page_Down:
      return Vk::kNext;
    case GDK_KEY_Left:
      return Vk::kLeft;
    case GDK_KEY_Right:
      return Vk::kRight;
    case GDK_KEY_Up:
      return Vk::kUp;
    case GDK_KEY_Down:
      return Vk::kDown;
    case GDK_KEY_space:
      return Vk::kSpace;
    case GDK_KEY_Shift_L:
      return Vk::kLShift;
    case GDK_KEY_Shift_R:
      return Vk::kRShift;
    case GDK_KEY_Control_L:
      return Vk::kLControl;
    case GDK_KEY_Control_R:
      return Vk::kRControl;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Meta_L:
      return Vk::kLMenu;
    case GDK_KEY_Alt_R:
    case GDK_KEY_Meta_R:
    case GDK_KEY_ISO_Level3_Shift:
      return Vk::kRMenu;
    default:
      break;
  }
  // Keys without a case above, such as punctuation, are looked up by the character they produce.
  // The shift result is dropped because only the key code is wanted here. A key with no character
  // gives 0, which OnKey takes as "not for the model".
  const guint32 character = gdk_keyval_to_unicode(keyval);
  if (character == 0) return 0;
  bool shifted = false;
  return KeyOfCharacter(character, &shifted);
}

// The text a key press types, separate from its key code. Enter, Tab, Backspace and Escape are
// given their control characters explicitly. Other keys go through GDK's table, which gives 0 for
// keys that type nothing, such as the arrows.
uint32_t CharacterOf(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      return '\r';
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
      return '\t';
    case GDK_KEY_BackSpace:
      return 8;
    case GDK_KEY_Escape:
      return 27;
    default:
      return gdk_keyval_to_unicode(keyval);
  }
}

class GtkDisplay;

// The record passed as user data to the signal handlers of one GTK window. It stores the model's
// handle rather than a Window pointer, so a handler can find out that the window has gone.
struct LiveWindow {
  GtkDisplay* display = nullptr;
  Hwnd hwnd = 0;
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  // Event time in milliseconds of the last press that may begin a double click; 0 means there is
  // none.
  guint32 lastPress = 0;
  PointPx lastPressAt;
  // Raised by OnDraw and read by Flush, which learns from it that a queued redraw has really taken
  // place.
  int32_t draws = 0;
};

class GtkDisplay final : public ILiveDisplay {
 public:
  explicit GtkDisplay(WindowSystem& system) : system_(system) {}
  ~GtkDisplay() override {
    // The widgets go first and their records second, since signals raised during the destruction
    // may still use a record. The loop afterwards drains events that were already queued.
    for (auto& [hwnd, live] : windows_) gtk_widget_destroy(live->window);
    windows_.clear();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

  void Shown(Window& window) override {
    // Child windows are painted inside their top-level window and get no GTK window of their own.
    // A handle already in the map is skipped, so a repeated call does not open a second window.
    if (window.Parent() != nullptr || !window.IsWindowed() || windows_.count(window.hWnd()) != 0) {
      return;
    }
    auto live = std::make_unique<LiveWindow>();
    live->display = this;
    live->hwnd = window.hWnd();
    const bool popup = window.GetKind() == Kind::kToolTip;
    live->window = gtk_window_new(popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    live->area = NewAccessibleArea(system_, window.hWnd());
    // A drawing area takes neither focus nor mouse input by default. Without this flag the grab at
    // the end of Shown would have no effect, and without the event mask below the button and
    // motion handlers would not be called.
    gtk_widget_set_can_focus(live->area, TRUE);
    gtk_widget_add_events(live->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                          GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK |
                                          GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
    gtk_container_add(GTK_CONTAINER(live->window), live->area);
    // The handlers need a plain pointer. It stays valid when the unique_ptr is moved into the map
    // below, because the move passes on ownership and leaves the object where it is.
    LiveWindow* data = live.get();
    g_signal_connect(live->area, "draw", G_CALLBACK(&GtkDisplay::OnDraw), data);
    g_signal_connect(live->area, "button-press-event", G_CALLBACK(&GtkDisplay::OnButton), data);
    g_signal_connect(live->area, "button-release-event", G_CALLBACK(&GtkDisplay::OnButton), data);
    g_signal_connect(live->area, "motion-notify-event", G_CALLBACK(&GtkDisplay::OnMotion), data);
    // Keys are connected on the window rather than the area, so OnKey runs before GTK's own key
    // handling, which would otherwise use Tab and the arrows to move its focus.
    g_signal_connect(live->window, "key-press-event", G_CALLBACK(&GtkDisplay::OnKey), data);
    g_signal_connect(live->window, "key-release-event", G_CALLBACK(&GtkDisplay::OnKey), data);
    g_signal_connect(live->window, "delete-event", G_CALLBACK(&GtkDisplay::OnDelete), data);
    g_signal_connect(live->window, "focus-in-event", G_CALLBACK(&GtkDisplay::OnFocusIn), data);
    if (window.GetKind() == Kind::kForm) {
      auto& form = static_cast<Form&>(window);
      // Style 2 is the one the user can resize, and style 0 has no title bar or frame.
      gtk_window_set_resizable(GTK_WINDOW(live->window), form.BorderStyle() == 2);
      gtk_window_set_decorated(GTK_WINDOW(live->window), form.BorderStyle() != 0);
      // A window opened while a modal form is up must be modal too, since GTK would otherwise keep
      // input away from it in favour of the modal window.
      if (form.IsModal() || system_.ModalForm() != nullptr) {
        gtk_window_set_modal(GTK_WINDOW(live->window), TRUE);
      }
      if (Form* owner = form.OwnerFormOf(); owner != nullptr) {
        // The owner link is set only when the owner is live already, so an owner has to be shown
        // before the forms it owns.
        auto it = windows_.find(owner->hWnd());
        if (it != windows_.end()) {
          gtk_window_set_transient_for(GTK_WINDOW(live->window), GTK_WINDOW(it->second->window));
        }
      }
    }
    Apply(window, *live);
    // Entered into the map before the widgets are shown, so that another Shown for this handle
    // during the showing returns early.
    windows_[window.hWnd()] = std::move(live);
    gtk_widget_show_all(data->window);
    gtk_widget_grab_focus(data->area);
  }

  void Hidden(Window& window) override {
    auto it = windows_.find(window.hWnd());
    if (it == windows_.end()) return;
    gtk_widget_destroy(it->second->window);
    // A handler of this window's own signal may still be running: its data stays until the end.
    retired_.push_back(std::move(it->second));
    // With the entry gone, a later Shown for the same handle builds a new GTK window.
    windows_.erase(it);
  }

  void Changed(Window& window) override {
    auto it = windows_.find(window.hWnd());
    if (it != windows_.end()) Apply(window, *it->second);
  }

  // Only queues the drawing; OnDraw runs when the main loop next gets to it. The accessible focus
  // is brought up to date here because the handlers call Redraw after the model has processed
  // input that may have moved it.
  void Redraw() override {
    for (auto& [hwnd, live] : windows_) {
      gtk_widget_queue_draw(live->area);
      UpdateAccessibleFocus(live->area);
    }
  }

  std::vector<AccessibleNode> AccessibleTree(Window& window) override {
    // The lookup goes through the top-level window, so passing a child control returns the tree of
    // the whole window around it.
    auto it = windows_.find(window.TopLevel()->hWnd());
    if (it == windows_.end()) return {};
    return WalkAccessibleTree(it->second->window);
  }

  bool Pump() override {
    bool any = false;
    // The limit of 1000 rounds lets the caller continue even when handling events keeps producing
    // new ones.
    for (int i = 0; i < 1000 && gtk_events_pending(); ++i) {
      gtk_main_iteration_do(FALSE);
      any = true;
    }
    return any;
  }

  bool Wait(std::chrono::milliseconds limit) override {
    bool fired = false;
    // The timer wakes the blocking iteration below when no event comes. The limit is raised to at
    // least 1 ms, so 0 or a negative value still makes a short wait.
    const guint timer = g_timeout_add(
        static_cast<guint>(std::max<int64_t>(1, limit.count())),
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &fired);
    gtk_main_iteration_do(TRUE);
    // The timer holds a pointer to a local variable, so it must be removed before returning. If it
    // has fired it has already removed itself, and removing it twice would make GLib complain.
    if (!fired) g_source_remove(timer);
    return !fired;
  }

  void Flush() override {
    // The draw counts of all windows are summed to detect a new frame. With two windows at 3 and 4
    // draws the sum is 7, and the loop ends once it reaches 8. With no windows it ends after one
    // round, and otherwise after 50 rounds with waits of up to 10 ms, about half a second of
    // waiting.
    int32_t before = 0;
    for (auto& [hwnd, live] : windows_) before += live->draws;
    Redraw();
    for (int i = 0; i < 50; ++i) {
      Pump();
      int32_t after = 0;
      for (auto& [hwnd, live] : windows_) after += live->draws;
      if (after > before || windows_.empty()) break;
      Wait(std::chrono::milliseconds(10));
    }
    // Drawing requests may still be on their way to the display server; this waits until it has
    // processed them.
    gdk_display_sync(gdk_display_get_default());
  }

  bool Screenshot(Window& window, const std::string& path) override {
    // Checked before Flush, so that a window that is not live costs no redraw or wait.
    if (windows_.count(window.TopLevel()->hWnd()) == 0) return false;
    Flush();
    return Capture(window, path);
  }

  bool Capture(Window& window, const std::string& path) override {
    auto it = windows_.find(window.TopLevel()->hWnd());
    if (it == windows_.end()) return false;
    gdk_display_sync(gdk_display_get_default());
    // There is no GdkWindow until the area is realized, hence the null check. Reading from the
    // area leaves the title bar and frame out of the picture; for a child control the picture
    // covers its whole top-level window.
    GdkWindow* gdkWindow = gtk_widget_get_window(it->second->area);
    if (gdkWindow == nullptr) return false;
    const int width = gtk_widget_get_allocated_width(it->second->area);
    const int height = gtk_widget_get_allocated_height(it->second->area);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdkWindow, 0, 0, width, height);
    if (pixbuf == nullptr) return false;
    GError* error = nullptr;
    const bool ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr) != FALSE;
    if (error != nullptr) g_error_free(error);
    g_object_unref(pixbuf);
    return ok;
  }

  SizePx ScreenSize() const override {
    GdkDisplay* display = gdk_display_get_default();
    // A desktop need not name a primary monitor, so the first one is the fallback. The fixed 1024
    // by 768 applies when there is no display or no monitor.
    GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
    if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return SizePx{1024, 768};
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    return SizePx{geometry.width, geometry.height};
  }

  bool FileDialog(const FileDialogRequest& request, std::vector<std::string>* files) override {
    const GtkFileChooserAction action =
        request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        request.title.empty() ? (request.save ? "Save As" : "Open") : request.title.c_str(),
        ParentOf(request.owner), action, "_Cancel", GTK_RESPONSE_CANCEL,
        request.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(
        chooser, !request.save && (request.flags & kOfnAllowMultiSelect) != 0);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser,
                                                   (request.flags & kOfnOverwritePrompt) != 0);
    // filterIndex counts from 1, so a value of 2 preselects the second filter. A value outside the
    // list preselects none.
    int32_t index = 1;
    for (const auto& [description, patterns] : ParseFilter(request.filter)) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, description.c_str());
      size_t start = 0;
      // Splits a list such as "*.txt; *.log": the first pass takes "*.txt" and sets start to 6,
      // the second takes " *.log" and trims the space. The comparison is <= because a trailing
      // semicolon puts start exactly at the end, where substr gives an empty pattern that is
      // skipped.
      while (start <= patterns.size()) {
        const size_t end = patterns.find(';', start);
        std::string pattern =
            patterns.substr(start, end == std::string::npos ? std::string::npos : end - start);
        while (!pattern.empty() && pattern.front() == ' ') pattern.erase(0, 1);
        while (!pattern.empty() && pattern.back() == ' ') pattern.pop_back();
        if (!pattern.empty()) gtk_file_filter_add_pattern(filter, pattern.c_str());
        if (end == std::string::npos) break;
        start = end + 1;
      }
      gtk_file_chooser_add_filter(chooser, filter);
      if (index++ == request.filterIndex) gtk_file_chooser_set_filter(chooser, filter);
    }
    if (!request.initialFolder.empty()) {
      gtk_file_chooser_set_current_folder(chooser, ToOsPath(request.initialFolder).c_str());
    }
    if (request.save && !request.fileName.empty()) {
      gtk_file_chooser_set_current_name(chooser, request.fileName.c_str());
    }
    // Runs a nested main loop, so live windows go on drawing and their handlers may run before
    // this returns. Closing the dialog counts as cancelling.
    const bool ok = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
    if (ok) {
      // The list and the strings in it both belong to the caller, so each name is freed after
      // conversion and the list after the loop.
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* n = names; n != nullptr; n = n->next) {
        files->push_back(ToWindowsPath(static_cast<const char*>(n->data)));
        g_free(n->data);
      }
      g_slist_free(names);
    }
    gtk_widget_destroy(dialog);
    return ok && !files->empty();
  }

  bool ColourDialog(Hwnd owner, Colour initial, Colour* chosen) override {
    GtkWidget* dialog = gtk_color_chooser_dialog_new("Color", ParentOf(owner));
    const Colour rgb = ResolveColour(initial);
    // Red is in the lowest byte. For 0xFF8000 this gives red 0, green 128/255 and blue 1.0. On the
    // way back 0.5 is added before the cast truncates, so green becomes 128.5 and then 128 again.
    GdkRGBA colour{(rgb & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, ((rgb >> 16) & 0xFF) / 255.0,
                   1.0};
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(dialog), &colour);
    const bool ok = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
    if (ok) {
      gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(dialog), &colour);
      *chosen = Rgb(static_cast<uint32_t>(colour.red * 255 + 0.5),
                    static_cast<uint32_t>(colour.green * 255 + 0.5),
                    static_cast<uint32_t>(colour.blue * 255 + 0.5));
    }
    gtk_widget_destroy(dialog);
    return ok;
  }

  bool FontDialog(Hwnd owner, FontChoice* chosen) override {
    GtkWidget* dialog = gtk_font_chooser_dialog_new("Font", ParentOf(owner));
    const bool ok = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
    if (ok) {
      PangoFontDescription* font = gtk_font_chooser_get_font_desc(GTK_FONT_CHOOSER(dialog));
      if (font != nullptr) {
        const char* family = pango_font_description_get_family(font);
        chosen->face = family != nullptr ? family : "";
        // Pango counts PANGO_SCALE (1024) units to the point. A size of 10.5 points is 10752
        // units, which gives 105 tenths.
        chosen->pointSizeTenths = pango_font_description_get_size(font) * 10 / PANGO_SCALE;
        chosen->weight = static_cast<int32_t>(pango_font_description_get_weight(font));
        // Oblique counts as italic as well, since anything but the normal style does.
        chosen->italic = pango_font_description_get_style(font) != PANGO_STYLE_NORMAL;
        pango_font_description_free(font);
      }
    }
    gtk_widget_destroy(dialog);
    return ok;
  }

  bool FolderDialog(Hwnd owner, const std::string& title, const std::string& start,
                    std::string* folder) override {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), ParentOf(owner), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    if (!start.empty()) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), ToOsPath(start).c_str());
    }
    const bool ok = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
    if (ok) {
      gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      if (name != nullptr) {
        *folder = ToWindowsPath(name);
        // GTK hands over ownership of the name, so it is freed once converted.
        g_free(name);
      }
    }
    gtk_widget_destroy(dialog);
    return ok && !folder->empty();
  }

 private:
  // The GTK window a chooser is placed over. An owner handle that finds no window falls back to
  // the active form, and a window that is not live gives nullptr, which opens the chooser without
  // a parent.
  GtkWindow* ParentOf(Hwnd owner) {
    Window* window = system_.FromHandle(owner);
    if (window == nullptr) window = system_.ActiveForm();
    if (window == nullptr) return nullptr;
    auto it = windows_.find(window->TopLevel()->hWnd());
    return it == windows_.end() ? nullptr : GTK_WINDOW(it->second->window);
  }

  // Title, size and position of the GTK window from the model.
  void Apply(Window& window, LiveWindow& live) {
    gtk_window_set_title(GTK_WINDOW(live.window), window.WindowText().c_str());
    const SizePx client = window.ClientSize();
    // The size request matters for forms that cannot be resized, because GTK sizes those by their
    // content's request and not by gtk_window_resize. Both calls use at least 1, as GTK rejects a
    // resize to 0.
    gtk_widget_set_size_request(live.area, std::max(1, client.cx), std::max(1, client.cy));
    gtk_window_resize(GTK_WINDOW(live.window), std::max(1, client.cx), std::max(1, client.cy));
    const PointPx origin = window.ClientOrigin();
    gtk_window_move(GTK_WINDOW(live.window), origin.x, origin.y);
  }

  // Looks the handle up afresh on each call, so a window the model has dropped gives null instead
  // of a stale pointer. Callers must check for it.
  Window* WindowOf(const LiveWindow* live) const { return system_.FromHandle(live->hwnd); }

  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* live = static_cast<LiveWindow*>(data);
    // Counted even when the model's window has gone, so Flush still sees that a draw took place.
    ++live->draws;
    Window* window = live->display->WindowOf(live);
    if (window != nullptr) Detail::PaintWindow(*window, cr, false);
    return TRUE;
  }

  static gboolean OnButton(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* live = static_cast<LiveWindow*>(data);
    GtkDisplay& display = *live->display;
    WindowSystem& system = display.system_;
    Window* window = display.WindowOf(live);
    if (window == nullptr) return TRUE;
    // GTK sends extra double and triple press events on top of the plain ones. They are dropped
    // because double clicks are worked out below from the plain presses.
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
    const bool down = event->type == GDK_BUTTON_PRESS;
    const int16_t button = event->button == 3   ? kRightButton
                           : event->button == 2 ? kMiddleButton
                                                : kLeftButton;
    const PointPx at{static_cast<int32_t>(event->x), static_cast<int32_t>(event->y)};
    const PointPx origin = window->ClientOrigin();
    const PointPx screen{origin.x + at.x, origin.y + at.y};
    Window* target = nullptr;
    PointPx local;
    // A dropped combo list takes clicks that fall on it; any other click closes it.
    if (ComboBox* combo = system.DroppedCombo(); combo != nullptr && down) {
      // The combo and the clicked window may have different origins, so the point goes through
      // screen coordinates. A click at (10, 20) in a window at (100, 50) is (110, 70) on screen,
      // and (30, 10) in a combo at (80, 60).
      const PointPx comboOrigin = combo->ClientOrigin();
      const PointPx inCombo{screen.x - comboOrigin.x, screen.y - comboOrigin.y};
      const RectPx drop = combo->DropRect();
      if (drop.Contains(inCombo) ||
          RectPx{0, 0, combo->Bounds().Width(), combo->Bounds().Height()}.Contains(inCombo)) {
        target = combo;
        local = inCombo;
      } else {
        combo->SetDropped(false);
      }
    }
    // Also reached when the click has just closed a dropped list, so that same click still acts on
    // the control under it.
    if (target == nullptr) target = system.HitTest(*window, at, &local);
    bool doubleClick = false;
    if (down) {
      // A double click needs a left press less than 500 ms after the recorded one and less than 4
      // pixels away on each axis. Clearing the time afterwards makes a third press start afresh:
      // of presses at 1000, 1300 and 1500 ms, only the second is a double click.
      doubleClick =
          button == kLeftButton && live->lastPress != 0 && event->time - live->lastPress < 500 &&
          std::abs(at.x - live->lastPressAt.x) < 4 && std::abs(at.y - live->lastPressAt.y) < 4;
      live->lastPress = doubleClick ? 0 : event->time;
      live->lastPressAt = at;
    }
    // A control that captured the mouse gets the release even when the pointer has left it, so it
    // can end its press or drag.
    if (!down && system.Capture() != nullptr) target = system.Capture();
    system.MouseButton(target, local, button, down, doubleClick);
    system.DoEvents();
    display.Redraw();
    return TRUE;
  }

  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* live = static_cast<LiveWindow*>(data);
    WindowSystem& system = live->display->system_;
    Window* window = live->display->WindowOf(live);
    if (window == nullptr) return TRUE;
    PointPx local;
    const PointPx at{static_cast<int32_t>(event->x), static_cast<int32_t>(event->y)};
    Window* target =
        system.Capture() != nullptr ? system.Capture() : system.HitTest(*window, at, &local);
    // HitTest fills in local for the control it finds, but a capturing control was not looked up
    // that way, so its point is computed through the screen. It can be negative or beyond the
    // control's size when the pointer is outside.
    if (target == system.Capture() && target != nullptr) {
      const PointPx origin = window->ClientOrigin();
      const PointPx targetOrigin = target->ClientOrigin();
      local = PointPx{origin.x + at.x - targetOrigin.x, origin.y + at.y - targetOrigin.y};
    }
    system.MouseMove(target, local);
    system.DoEvents();
    return TRUE;
  }

  static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* live = static_cast<LiveWindow*>(data);
    WindowSystem& system = live->display->system_;
    const int vk = VirtualKey(event->keyval);
    if (vk == 0) return TRUE;
    const bool down = event->type == GDK_KEY_PRESS;
    uint32_t character = 0;
    // With Ctrl or Alt held the press is a command, so the model gets the key code and a character
    // of 0. Releases carry no character either.
    if (down && (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == 0) {
      character = CharacterOf(event->keyval);
    } else if (down && vk == Vk::kReturn &&
               (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == GDK_CONTROL_MASK) {
      character = '\n';  // Ctrl+Enter types a line feed
    }
    GtkDisplay* display = live->display;  // the model may close this window meanwhile
    system.Key(vk, down, character);
    system.DoEvents();
    display->Redraw();
    return TRUE;
  }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* live = static_cast<LiveWindow*>(data);
    WindowSystem& system = live->display->system_;
    // The model may have dropped the window already, in which case there is nobody to ask.
    if (system.FromHandle(live->hwnd) != nullptr) {
      system.Send(live->hwnd, Msg::kClose, 0, 0);
      system.DoEvents();
    }
    return TRUE;  // the model decides; a closed form hides its window itself
  }

  static gboolean OnFocusIn(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* live = static_cast<LiveWindow*>(data);
    WindowSystem& system = live->display->system_;
    Window* window = system.FromHandle(live->hwnd);
    if (window == nullptr || window->GetKind() != Kind::kForm) return FALSE;
    auto* form = static_cast<Form*>(window);
    // Nothing is done when the form is active already, and a disabled form is not given the focus.
    // FALSE is returned on every path so that GTK's own focus handling still runs.
    if (system.ActiveForm() == form || !form->IsEnabledInTree()) return FALSE;
    system.ReturnFocusTo(form);
    return FALSE;
  }

  WindowSystem& system_;
  // Holds the windows that are live now, keyed by model handle.
  std::map<Hwnd, std::unique_ptr<LiveWindow>> windows_;
  // Records of hidden windows, freed only with the display itself, so the list grows by one with
  // each window hidden.
  std::vector<std::unique_ptr<LiveWindow>> retired_;
};

}  // namespace

bool DisplayNamed() {
  // A variable that is set but empty counts as not set.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

std::unique_ptr<ILiveDisplay> OpenLiveDisplay(WindowSystem& system) {
  if (!DisplayNamed()) return nullptr;
  // GTK is initialised once per process and the result is kept, so after a failure later calls
  // return nullptr without trying again. The environment is checked first, so a call made with no
  // display named does not use up that one attempt.
  static const bool opened = gtk_init_check(nullptr, nullptr) != FALSE;
  if (!opened) return nullptr;
  return std::make_unique<GtkDisplay>(system);
}

}  // namespace QUARLO::Veldra::Platform::Ui
