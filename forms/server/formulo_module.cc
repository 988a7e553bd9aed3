// The in-process server Formulo: the XFDef class, its class factory and the module exports.
#include <atomic>
#include <exception>
#include <memory>

#include "forms/form_object.h"
#include "forms/server/xfdef_interface.h"
#include "platform/com/inproc_server.h"
#include "platform/com/object_base.h"
#include "platform/com/runtime.h"

namespace QUARLO::Veldra::Formulo {
namespace {

using Platform::Com::E_POINTER;
using Platform::Com::IID;
using Platform::Com::IUnknown;
using Platform::Com::S_OK;
using Platform::Com::VARIANT_FALSE;
using Platform::Com::VARIANT_TRUE;

std::atomic<int> g_liveObjects{0};

VARIANT_BOOL Flag(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

class XFDefObject final : public Platform::Com::ObjectBase<_XFDef> {
 public:
  XFDefObject() : ObjectBase(kInterfaces) { ++g_liveObjects; }
  ~XFDefObject() override { --g_liveObjects; }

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
    (void)id;
    if (control == nullptr) return E_POINTER;
    *control = nullptr;  // controls exist only on a shown page
    return S_OK;
  }

 private:
  static constexpr Entry kInterfaces[] = {
      Gives<_XFDef>(Platform::Com::IID_IUnknown),
      Gives<_XFDef>(IID__XFDef),
      Gives<_XFDef>(IID__XFDefEarlier),
  };
  // The catch-all of every member: an exception becomes the status, never an HRESULT failure.
  template <typename T, typename F>
  HRESULT Out(T* out, F&& get) {
    if (out == nullptr) return E_POINTER;
    try {
      *out = get();
    } catch (const std::exception& e) {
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
      Fail("Unexpected error");
    }
    return S_OK;
  }
  void Fail(const std::string& text) {
    form_.Globals().gszStatusString = text;
    form_.Globals().gnStatusCode = kStatusModelError;
  }

  FormObject form_;
};

int LiveObjects() { return g_liveObjects; }

const Platform::Com::ServerClass kClasses[] = {
    {CLSID_XFDef, kXFDefDescription, kXFDefProgId, "",
     []() -> IUnknown* {
       auto* form = new XFDefObject;
       form->AddRef();
       return static_cast<_XFDef*>(form);
     }},
};

Platform::Com::InprocServer g_server(kClasses, &LiveObjects);

}  // namespace
}  // namespace QUARLO::Veldra::Formulo

VELDRA_INPROC_SERVER_EXPORTS(QUARLO::Veldra::Formulo::g_server)
