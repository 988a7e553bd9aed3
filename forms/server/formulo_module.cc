// The in-process server Formulo: the XFDef class with the connection point of its events, the
// EventInfo records its Notify carries, its class factory and the module exports.
#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "forms/object/xfdef.h"
#include "forms/server/xfdef_interface.h"
#include "platform/com/inproc_server.h"
#include "platform/com/object_base.h"
#include "platform/com/runtime.h"
#include "platform/ui/win_api.h"
#include "platform/ui/window.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {
namespace {

using Platform::Com::E_POINTER;
using Platform::Com::IConnectionPoint;
using Platform::Com::IConnectionPointContainer;
using Platform::Com::IID;
using Platform::Com::IUnknown;
using Platform::Com::S_OK;
using Platform::Com::VARIANT_FALSE;
using Platform::Com::VARIANT_TRUE;

// Counts XFDefObject instances only; event records and control objects are not included. It is
// atomic because objects may be created and released on different threads.
std::atomic<int> g_liveObjects{0};

// VARIANT_TRUE is -1, not 1, so a C++ bool must not be passed on as it is. In the other direction
// the setters test for nonzero and accept 1 as well as -1.
VARIANT_BOOL Flag(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// One Notify record, filled from the form object's EventInfo.
class EventInfoObject final : public Platform::Com::ObjectBase<_EventInfo> {
 public:
  // The record works on its own copy, so what a sink writes reaches the form only when Notify
  // copies it back.
  explicit EventInfoObject(const EventInfo& e) : ObjectBase(kInterfaces), e_(e) {}

  HRESULT get_Name(BSTR* v) override { return Get(v, e_.Name); }
  HRESULT put_Name(const BSTR& v) override { return Put(e_.Name, v); }
  HRESULT get_Id(BSTR* v) override { return Get(v, e_.Id); }
  HRESULT put_Id(const BSTR& v) override { return Put(e_.Id, v); }
  HRESULT get_Args(BSTR* v) override { return Get(v, e_.Args); }
  HRESULT put_Args(const BSTR& v) override { return Put(e_.Args, v); }
  HRESULT get_szUserData0(BSTR* v) override { return Get(v, e_.szUserData0); }
  HRESULT put_szUserData0(const BSTR& v) override { return Put(e_.szUserData0, v); }
  HRESULT get_szUserData1(BSTR* v) override { return Get(v, e_.szUserData1); }
  HRESULT put_szUserData1(const BSTR& v) override { return Put(e_.szUserData1, v); }
  HRESULT get_KeyCode(int16_t* v) override {
    if (v == nullptr) return E_POINTER;
    *v = e_.KeyCode;
    return S_OK;
  }
  HRESULT put_KeyCode(int16_t v) override {
    e_.KeyCode = v;
    return S_OK;
  }
  [[nodiscard]] const EventInfo& Record() const { return e_; }

 private:
  // Shared by the text getters: a null target is refused before anything is written.
  static HRESULT Get(BSTR* out, const std::string& value) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
  }
  static HRESULT Put(std::string& field, const BSTR& value) {
    field = value;
    return S_OK;
  }
  // The earlier interface id is answered with the same pointer as the current one, so hosts that
  // ask for either get the same methods.
  static constexpr Entry kInterfaces[] = {
      Gives<_EventInfo>(Platform::Com::IID_IUnknown),
      Gives<_EventInfo>(IID__EventInfo),
      Gives<_EventInfo>(IID__EventInfoEarlier),
  };
  EventInfo e_;
};

// A control of the shown form for the host, by window handle.
class ControlObject final : public Platform::Com::ObjectBase<_XFDefControl> {
 public:
  // Keeps the handle and not the window pointer, because a host may hold this object longer than
  // the control exists. The window system is kept by reference and must outlive the object.
  ControlObject(Platform::Ui::WindowSystem& system, const Platform::Ui::Window& control)
      : ObjectBase(kInterfaces), system_(system), hwnd_(control.hWnd()) {}

  HRESULT get_Name(BSTR* v) override {
    return Read(v, [](Platform::Ui::Window& w) { return BSTR(w.Name()); });
  }
  HRESULT get_Index(int16_t* v) override {
    return Read(v, [](Platform::Ui::Window& w) { return w.Index(); });
  }
  HRESULT get_TypeName(BSTR* v) override {
    return Read(v, [](Platform::Ui::Window& w) { return BSTR(w.TypeName()); });
  }
  HRESULT get_hWnd(int32_t* v) override {
    // The interface passes handles as 32-bit numbers; window handles have no more than 32
    // significant bits, even in a 64-bit process.
    return Read(v, [](Platform::Ui::Window& w) { return static_cast<int32_t>(w.hWnd()); });
  }
  HRESULT get_Text(BSTR* v) override {
    return Read(v, [](Platform::Ui::Window& w) { return BSTR(w.WindowText()); });
  }
  HRESULT put_Text(const BSTR& text) override {
    return Write(
        [&](Platform::Ui::Window& w) { (void)Platform::Ui::SetWindowText(w.hWnd(), text); });
  }
  HRESULT get_Enabled(VARIANT_BOOL* v) override {
    return Read(v, [](Platform::Ui::Window& w) { return Flag(w.Enabled()); });
  }
  HRESULT put_Enabled(VARIANT_BOOL on) override {
    return Write([&](Platform::Ui::Window& w) { w.SetEnabled(on != 0); });
  }

 private:
  template <typename T, typename F>
  HRESULT Read(T* out, F&& get) {
    if (out == nullptr) return E_POINTER;
    *out = T{};
    // The target was cleared first, so a caller that gets E_FAIL finds zero or an empty string
    // there. The lookup and the error handling are left to Write.
    return Write([&](Platform::Ui::Window& w) { *out = get(w); });
  }
  template <typename F>
  HRESULT Write(F&& act) {
    // Nothing may be thrown across the COM boundary, so every exception becomes E_FAIL.
    try {
      Platform::Ui::Window* window = system_.FromHandle(hwnd_);
      // The handle is looked up afresh on each call; once the form has closed and its control is
      // gone, the host gets a failure instead of an access to a dead window.
      if (window == nullptr || !window->IsAlive()) return Platform::Com::E_FAIL;
      act(*window);
      return S_OK;
    } catch (...) {
      return Platform::Com::E_FAIL;
    }
  }
  static constexpr Entry kInterfaces[] = {
      Gives<_XFDefControl>(Platform::Com::IID_IUnknown),
      Gives<_XFDefControl>(IID__XFDefControl),
  };
  Platform::Ui::WindowSystem& system_;
  const Platform::Ui::Hwnd hwnd_;
};

// A new control object with one reference for the caller; null for no control.
IUnknown* NewControlObject(Platform::Ui::WindowSystem& system,
                           const Platform::Ui::Window* control) {
  // No control is a normal case: Notify then passes a null sender to the sinks.
  if (control == nullptr) return nullptr;
  auto* object = new ControlObject(system, *control);
  // This reference belongs to the caller, who must release it; Notify does so after firing, and
  // for GetControl it is the host's task.
  object->AddRef();
  return static_cast<_XFDefControl*>(object);
}

// The connection point of XFDef's events: the advised sinks by cookie. It lives inside its
// object and counts its references there.
class EventsPoint final : public IConnectionPoint {
 public:
  explicit EventsPoint(IConnectionPointContainer& owner) : owner_(owner) {}
  // Sinks that were never unadvised still hold the reference taken in Advise, and it is given back
  // here.
  ~EventsPoint() {
    for (const Sink& s : sinks_) s.sink->Release();
  }
  EventsPoint(const EventsPoint&) = delete;
  EventsPoint& operator=(const EventsPoint&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // The point answers for itself only and does not lead to the XFDef interfaces; a client
    // reaches those through GetConnectionPointContainer.
    if (iid == Platform::Com::IID_IUnknown || iid == Platform::Com::IID_IConnectionPoint) {
      *object = static_cast<IConnectionPoint*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return Platform::Com::E_NOINTERFACE;
  }
  // The point is a member and cannot be deleted on its own. Counting on the owner means that a
  // client holding only the point keeps the whole object alive.
  uint32_t AddRef() override { return owner_.AddRef(); }
  uint32_t Release() override { return owner_.Release(); }
  HRESULT GetConnectionInterface(IID* iid) override {
    if (iid == nullptr) return E_POINTER;
    *iid = IID___XFDef;
    return S_OK;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
    if (container == nullptr) return E_POINTER;
    // The container is handed out with a reference of its own, as COM requires of every returned
    // interface.
    owner_.AddRef();
    *container = &owner_;
    return S_OK;
  }
  HRESULT Advise(IUnknown* sink, uint32_t* cookie) override {
    if (sink == nullptr || cookie == nullptr) return E_POINTER;
    *cookie = 0;
    void* events = nullptr;
    // The current event interface is tried first, then the earlier one; both are called through
    // the same __XFDef type. The reference that QueryInterface returns is kept in sinks_ until
    // Unadvise or the destructor.
    if (sink->QueryInterface(IID___XFDef, &events) != S_OK &&
        sink->QueryInterface(IID___XFDefEarlier, &events) != S_OK) {
      return Platform::Com::CONNECT_E_CANNOTCONNECT;
    }
    *cookie = ++lastCookie_;
    // Cookies start at 1, so the 0 written above marks a failed call.
    sinks_.push_back(Sink{*cookie, static_cast<__XFDef*>(events)});
    return S_OK;
  }
  HRESULT Unadvise(uint32_t cookie) override {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->cookie == cookie) {
        __XFDef* sink = it->sink;
        // The entry is removed before the release, because releasing may run the sink's own code,
        // which could call back into this list and invalidate the iterator.
        sinks_.erase(it);
        sink->Release();
        return S_OK;
      }
    }
    return Platform::Com::CONNECT_E_NOCONNECTION;
  }

  // Calls every sink advised when the event starts (a sink may unadvise during the call).
  template <typename F>
  void Fire(F&& call) {
    // Works on a copy with its own references, since a sink may change sinks_ while it is called.
    // With A and B advised, B still gets this event if A unadvises it, and a sink added meanwhile
    // waits for the next one.
    std::vector<__XFDef*> sinks;
    for (const Sink& s : sinks_) {
      s.sink->AddRef();
      sinks.push_back(s.sink);
    }
    // Sinks are called in the order they were advised. Their results are dropped, so one that
    // fails does not keep the event from the rest.
    for (__XFDef* sink : sinks) {
      (void)call(*sink);
      sink->Release();
    }
  }

 private:
  struct Sink {
    uint32_t cookie;
    // An owned reference, taken in Advise.
    __XFDef* sink;
  };
  IConnectionPointContainer& owner_;
  std::vector<Sink> sinks_;
  // Only counts up, so a freed cookie is not handed out again: after 1 and 2 are given and 2 is
  // unadvised, the next is 3.
  uint32_t lastCookie_ = 0;
};

// Wraps one form object for COM. Host calls go in through Out and In; the form's events come back
// through the private IXFDefEvents base and leave through events_.
class XFDefObject final : public Platform::Com::ObjectBase<_XFDef, IConnectionPointContainer>,
                          private IXFDefEvents {
 public:
  // events_ only stores the reference to the unfinished object. The form is told of its listener
  // in the body, when both members exist.
  XFDefObject() : ObjectBase(kInterfaces), events_(*this) {
    ++g_liveObjects;
    form_.Advise(this);
  }
  ~XFDefObject() override {
    // Must come before the members are destroyed: events_ goes first, and an event raised while
    // form_ is torn down would otherwise reach a connection point that no longer exists.
    form_.Unadvise(this);
    --g_liveObjects;
  }

  HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override {
    if (point == nullptr) return E_POINTER;
    *point = nullptr;
    // Both ids of the event interface lead to the same point, so sinks of either kind share one
    // list.
    if (!(iid == IID___XFDef) && !(iid == IID___XFDefEarlier)) {
      return Platform::Com::CONNECT_E_NOCONNECTION;
    }
    // Counts on this object, as the point has no count of its own.
    events_.AddRef();
    *point = &events_;
    return S_OK;
  }

  HRESULT get_Parent(int32_t* window) override {
    return Out(window, [&] { return form_.Parent(); });
  }
  HRESULT put_Parent(int32_t window) override {
    return In([&] { form_.SetParent(window); });
  }
  HRESULT put_XMLXPath(const BSTR& xpath) override {
    return In([&] { form_.SetXMLXPath(xpath); });
  }
  HRESULT get_Enabled(VARIANT_BOOL* on) override {
    return Out(on, [&] { return Flag(form_.Enabled()); });
  }
  HRESULT put_Enabled(VARIANT_BOOL on) override {
    return In([&] { form_.SetEnabled(on != 0); });
  }
  HRESULT put_Visible(VARIANT_BOOL on) override {
    return In([&] { form_.SetVisible(on != 0); });
  }
  HRESULT get_Visible(VARIANT_BOOL* on) override {
    return Out(on, [&] { return Flag(form_.Visible()); });
  }
  HRESULT put_Caption(BSTR* caption) override {
    // The caption arrives by reference, and In knows nothing of pointers, so null is checked here.
    if (caption == nullptr) return E_POINTER;
    return In([&] { form_.SetCaption(*caption); });
  }
  HRESULT get_Caption(BSTR* caption) override {
    return Out(caption, [&] { return form_.Caption(); });
  }
  HRESULT put_width(int32_t v) override {
    return In([&] { form_.SetWidth(v); });
  }
  HRESULT get_width(int32_t* v) override {
    return Out(v, [&] { return form_.Width(); });
  }
  HRESULT put_Height(int32_t v) override {
    return In([&] { form_.SetHeight(v); });
  }
  HRESULT get_Height(int32_t* v) override {
    return Out(v, [&] { return form_.Height(); });
  }
  HRESULT put_Left(int32_t v) override {
    return In([&] { form_.SetLeft(v); });
  }
  HRESULT get_Left(int32_t* v) override {
    return Out(v, [&] { return form_.Left(); });
  }
  HRESULT put_Top(int32_t v) override {
    return In([&] { form_.SetTop(v); });
  }
  HRESULT get_Top(int32_t* v) override {
    return Out(v, [&] { return form_.Top(); });
  }
  HRESULT put_ApplyButton(VARIANT_BOOL on) override {
    return In([&] { form_.SetApplyButton(on != 0); });
  }
  HRESULT get_ApplyButton(VARIANT_BOOL* on) override {
    return Out(on, [&] { return Flag(form_.ApplyButton()); });
  }
  HRESULT put_OutputXml(const BSTR& xml) override {
    return In([&] { form_.SetOutputXml(xml); });
  }
  HRESULT get_OutputXml(BSTR* xml) override {
    return Out(xml, [&] { return form_.OutputXml(); });
  }
  HRESULT put_InputXml(const BSTR& s) override {
    return In([&] { form_.SetInputXml(s); });
  }
  HRESULT get_InputXml(BSTR* xml) override {
    return Out(xml, [&] { return form_.InputXml(); });
  }
  HRESULT put_XADef(const BSTR& s) override {
    return In([&] { form_.SetXADef(s); });
  }
  HRESULT get_XADef(BSTR* xml) override {
    return Out(xml, [&] { return form_.XADef(); });
  }
  HRESULT put_XFDef(const BSTR& s) override {
    return In([&] { form_.SetXFDef(s); });
  }
  HRESULT get_XFDef(BSTR* path) override {
    // Not the counterpart of put_XFDef: it returns the form's XFDefPath, while the setter passes
    // its string to SetXFDef, which show() also calls with document text.
    return Out(path, [&] { return form_.XFDefPath(); });
  }
  HRESULT put_OKButtonCaption(const BSTR& c) override {
    return In([&] { form_.SetOKButtonCaption(c); });
  }
  HRESULT put_Modeless(VARIANT_BOOL on) override {
    return In([&] { form_.SetModeless(on != 0); });
  }
  HRESULT get_Modeless(VARIANT_BOOL* on) override {
    return Out(on, [&] { return Flag(form_.Modeless()); });
  }
  HRESULT put_SaveOnOK(VARIANT_BOOL on) override {
    return In([&] { form_.SetSaveOnOK(on != 0); });
  }
  HRESULT get_SaveOnOK(VARIANT_BOOL* on) override {
    return Out(on, [&] { return Flag(form_.SaveOnOK()); });
  }
  HRESULT put_AllowPopups(VARIANT_BOOL on) override {
    return In([&] { form_.SetAllowPopups(on != 0); });
  }
  HRESULT get_AllowPopups(VARIANT_BOOL* on) override {
    return Out(on, [&] { return Flag(form_.AllowPopups()); });
  }
  HRESULT get_StatusId(int32_t* id) override {
    return Out(id, [&] { return form_.StatusId(); });
  }
  HRESULT get_StatusString(BSTR* t) override {
    return Out(t, [&] { return form_.StatusString(); });
  }
  HRESULT get_UpdatedXml(BSTR* xml) override {
    return Out(xml, [&] { return form_.UpdatedXml(); });
  }
  HRESULT SynchronizeUI(VARIANT_BOOL* r) override {
    return Out(r, [&] { return Flag(form_.SynchronizeUI()); });
  }
  HRESULT Validate(VARIANT_BOOL* r) override {
    return Out(r, [&] { return Flag(form_.Validate()); });
  }
  HRESULT show(VARIANT_BOOL* r) override {
    // For a modal form this returns only when the frame has closed, so the host's sinks are called
    // while it still waits here. A false result comes with S_OK; the reason is in the status.
    return Out(r, [&] { return Flag(form_.show()); });
  }
  HRESULT Save(const BSTR& destination, VARIANT_BOOL* r) override {
    return Out(r, [&] { return Flag(form_.Save(destination)); });
  }
  HRESULT CreateDefaultXml(BSTR* xml) override {
    return Out(xml, [&] { return form_.CreateDefaultXml(); });
  }
  HRESULT setProperty(const BSTR& name, const BSTR& value, VARIANT_BOOL* r) override {
    return Out(r, [&] { return Flag(form_.setProperty(name, value)); });
  }
  HRESULT getProperty(const BSTR& name, BSTR* value) override {
    return Out(value, [&] { return form_.getProperty(name); });
  }
  HRESULT GetControl(const BSTR& id, IUnknown** control) override {
    // If the form finds no control, the host gets a null pointer and S_OK. Each call makes a new
    // object, so two results for one control must be compared by hWnd and not by pointer.
    return Out(control, [&] { return NewControlObject(form_.System(), form_.GetControl(id)); });
  }

 private:
  // IUnknown is given through _XFDef although the class has two COM bases: COM identity needs the
  // same pointer every time.
  static constexpr Entry kInterfaces[] = {
      Gives<_XFDef>(Platform::Com::IID_IUnknown),
      Gives<_XFDef>(IID__XFDef),
      Gives<_XFDef>(IID__XFDefEarlier),
      Gives<IConnectionPointContainer>(Platform::Com::IID_IConnectionPointContainer),
  };
  // The form object's events, fired at the advised sinks. The object stays alive through them.
  void EndDialog(int16_t& result) override {
    // A sink may release the host's last reference during the event; without this one, form_ and
    // events_ would be destroyed while Fire is still running.
    AddRef();
    // All sinks share the one result variable: a later sink sees what an earlier one set, and the
    // last value written counts.
    events_.Fire([&](__XFDef& sink) { return sink.EndDialog(&result); });
    // Can be the last reference, so no member may be touched after it.
    Release();
  }
  void Notify(Platform::Ui::Window* sender, EventInfo& e) override {
    AddRef();
    auto* record = new EventInfoObject(e);
    record->AddRef();
    IUnknown* control = NewControlObject(form_.System(), sender);
    // One record goes to every sink in turn, so changes add up from sink to sink.
    events_.Fire([&](__XFDef& sink) { return sink.Notify(control, record); });
    if (control != nullptr) control->Release();
    // Brings the sinks' changes back to the form: if a sink sets KeyCode from 13 to 0, the caller
    // finds 0 in e. This has to precede the release, which may delete the record.
    e = record->Record();
    record->Release();
    Release();
  }
  void SetClientCtrlFocus(int16_t mode) override {
    events_.Fire([&](__XFDef& sink) { return sink.SetClientCtrlFocus(mode); });
  }
  void Apply() override {
    AddRef();
    events_.Fire([&](__XFDef& sink) { return sink.Apply(); });
    Release();
  }
  // The catch-all of every member: an exception becomes the status, never an HRESULT failure.
  template <typename T, typename F>
  HRESULT Out(T* out, F&& get) {
    // Checked before the work starts, so show with a null result pointer displays nothing.
    if (out == nullptr) return E_POINTER;
    try {
      *out = get();
    } catch (const std::exception& e) {
      // The host receives 0, an empty string or null along with S_OK, and can tell this from a
      // real value only by the status.
      Fail(e.what());
      *out = T{};
    } catch (...) {
      Fail("Unexpected error");
      *out = T{};
    }
    return S_OK;
  }
  template <typename F>
  HRESULT In(F&& set) {
    try {
      set();
    } catch (const std::exception& e) {
      Fail(e.what());
    } catch (...) {
      // Catches what is not derived from std::exception, which has no text to report.
      Fail("Unexpected error");
    }
    return S_OK;
  }
  // Writes the status straight into the form's globals. In and Out do not reset it after a
  // success, so an old failure can still be read after later calls.
  void Fail(const std::string& text) {
    form_.Globals().gszStatusString = text;
    form_.Globals().gnStatusCode = kStatusModelError;
  }

  // Declared before events_ and so destroyed after it; the destructor relies on this order when it
  // unadvises first.
  XFDef form_;
  EventsPoint events_;
};

// Gives the server a plain function through which it can ask for the count at any time.
int LiveObjects() { return g_liveObjects; }

const Platform::Com::ServerClass kClasses[] = {
    {CLSID_XFDef, kXFDefDescription, kXFDefProgId, "",
     []() -> IUnknown* {
       auto* form = new XFDefObject;
       // The reference handed to whoever asked for the object.
       form->AddRef();
       // The class inherits IUnknown through two interfaces, so the conversion must name one;
       // _XFDef matches the identity given in kInterfaces.
       return static_cast<_XFDef*>(form);
     }},
};

// Takes the class table above and the counter function, so both have to be defined before it.
Platform::Com::InprocServer g_server(kClasses, &LiveObjects);

}  // namespace
}  // namespace QUARLO::Veldra::Formulo

// Stands at global scope and therefore needs the full name; a member of the unnamed namespace can
// be reached this way only within the same source file.
VELDRA_INPROC_SERVER_EXPORTS(QUARLO::Veldra::Formulo::g_server)
