// Interfaces, class ids and ProgIDs of the client COM library (image service, writer, handler).
// Thread-safety: declarations only; objects behind them are apartment threaded (one thread).
#pragma once

#include <cstdint>

#include "outside/ambrel/command_handler.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace QUARLO::Veldra::ClientLib {

using Platform::Com::BSTR;
using Platform::Com::CLSID;
using Platform::Com::GuidLiteral;
using Platform::Com::HRESULT;
using Platform::Com::IID;
using Platform::Com::IUnknown;
using Platform::Com::VARIANT_BOOL;

inline constexpr IID IID_IQvxClientObject = GuidLiteral("{C2BF7040-1E3F-449D-86B2-835EB0AD1BA4}");
inline constexpr IID IID_IQvxImageService = GuidLiteral("{744A242C-6263-44A0-9294-776A4EF3BB2A}");
inline constexpr IID IID_IQvxImageService2 = GuidLiteral("{73B7FE58-4F09-417B-B3FF-39E628D65728}");
inline constexpr IID IID_IQvxImageWriter = GuidLiteral("{6F0C2B74-8E51-4D0A-9B3C-5A7E21D4C903}");
using Global::IID_ICommandHandler;
inline constexpr IID IID_IQvxCompiledImageService =
    GuidLiteral("{3E832548-E7F7-45E7-BCE3-93A3920A72E3}");
inline constexpr IID IID_IQvxRequestAoi = GuidLiteral("{5B1E9C42-7A3D-4F60-8E21-C94D0A6B3F17}");
inline constexpr IID IID_IQvxHistogramBuilder =
    GuidLiteral("{E4D27A91-3C58-4B0F-A6E2-1F8B5C7D9A03}");

// The type library that declares the client interfaces, and its version.
inline constexpr IID LIBID_VeldraClient = GuidLiteral("{D4467605-6408-4B49-98AD-FDB7A8912048}");
inline constexpr char kTypeLibraryName[] = "VeldraClient";
inline constexpr char kTypeLibraryVersion[] = "1.0";

inline constexpr CLSID CLSID_QvxClientObject =
    GuidLiteral("{2A6D0F5B-71C4-4E2B-8D39-0B4E6C1F7A21}");
inline constexpr CLSID CLSID_QvxImageWriter = GuidLiteral("{9E3B57C0-2F18-4C6D-A4E7-61D0B8F3C245}");
inline constexpr CLSID CLSID_QvxCompiledImageService =
    GuidLiteral("{0C488425-4590-491E-A09B-B018DFCE9321}");
inline constexpr CLSID CLSID_QvxRequestAoi = GuidLiteral("{8C3F1D26-5E7A-4B94-9D0C-2A6E4F81B735}");
inline constexpr CLSID CLSID_QvxHistogramBuilder =
    GuidLiteral("{1A7E5B39-D2C4-4E86-B0F1-7C3A9E2D5F48}");

inline constexpr char kClientObjectProgId[] = "quarloVeldra.QvxClientObject";
inline constexpr char kImageWriterProgId[] = "quarloVeldra.QvxImageWriter";
inline constexpr char kCompiledImageServiceProgId[] = "quarloVeldra.QvxCompiledImageService";
inline constexpr char kRequestAoiProgId[] = "quarloVeldra.QvxRequestAoi";
inline constexpr char kHistogramBuilderProgId[] = "quarloVeldra.QvxHistogramBuilder";

// Definition kinds an image service hands out through GetProperty.
enum DefinitionType : int32_t {
  ClientXADef = 1,
  ClientXFDef = 2,
  ServiceMetadataXADef = 3,
  ServiceMetadataXFDef = 4,
  ImageMetadataXADef = 5,
  ImageMetadataXFDef = 6,
};

class IQvxClientObject;

// One opened image service. Every member answers S_OK unless an argument pointer is null; the
// outcome is in the VARIANT_BOOL or text result and in get_Status (a Status document, "" when
// the last call left no item).
class IQvxImageService : public IUnknown {
 public:
  virtual HRESULT Init(const BSTR& imageServiceSource, const BSTR& serviceProperties,
                       IQvxClientObject* parentClientObject, VARIANT_BOOL* retStatus) = 0;
  virtual HRESULT get_ServiceInfo(BSTR* serviceInfoXml) = 0;
  virtual HRESULT GetMetaData(const BSTR& requestString, BSTR* metadata) = 0;
  virtual HRESULT get_serviceProperties(BSTR* properties) = 0;
  virtual HRESULT put_serviceProperties(const BSTR& properties) = 0;
  virtual HRESULT ApplyServiceProperties(VARIANT_BOOL* retStatus) = 0;
  virtual HRESULT ExtractAoi(double x1, double y1, double x2, double y2, int32_t nCols,
                             int32_t nRows, VARIANT_BOOL* retStatus) = 0;
  virtual HRESULT GetBufferSize(int32_t* bufferSize) = 0;
  // bufferPtr is the address of the caller's buffer (pointer-wide on this platform).
  virtual HRESULT GetImageInBuffer(intptr_t bufferPtr, VARIANT_BOOL* retStatus) = 0;
  virtual HRESULT GetImageMetadata(const BSTR& levelOfDetail, BSTR* metadata) = 0;
  virtual HRESULT get_Status(BSTR* status) = 0;
  virtual HRESULT SetProperty(const BSTR& name, const BSTR& value, VARIANT_BOOL* retStatus) = 0;
  virtual HRESULT GetProperty(const BSTR& name, BSTR* value) = 0;
  virtual HRESULT Close() = 0;

 protected:
  ~IQvxImageService() = default;
};

class IQvxImageService2 : public IQvxImageService {
 public:
  // The area of the last ExtractAoi, normalised; E_POINTER when any pointer is null.
  virtual HRESULT GetImageInfo(double* xMin, double* yMin, double* xMax, double* yMax,
                               int32_t* nCols, int32_t* nRows) = 0;

 protected:
  ~IQvxImageService2() = default;
};

// The client object: configuration and the door to image services.
class IQvxClientObject : public IUnknown {
 public:
  // Reads the client configuration file (a missing file leaves the defaults).
  virtual HRESULT Init(const BSTR& configurationFile, VARIANT_BOOL* retStatus) = 0;
  // A new, initialised image service of the source; *service null when it cannot be opened
  // (the reasons in get_Status). The result code is S_OK in both cases.
  virtual HRESULT OpenImageService(const BSTR& source, const BSTR& initialProperties,
                                   IQvxImageService** service) = 0;
  virtual HRESULT get_Status(BSTR* status) = 0;

 protected:
  ~IQvxClientObject() = default;
};

// Writes the image a GetImage request describes, cut from the image service given to Init.
class IQvxImageWriter : public IUnknown {
 public:
  virtual HRESULT Init(IQvxImageService* imageService, VARIANT_BOOL* retStatus) = 0;
  virtual HRESULT Save(const BSTR& request, VARIANT_BOOL* retStatus) = 0;
  virtual HRESULT get_Status(BSTR* status) = 0;

 protected:
  ~IQvxImageWriter() = default;
};

// An area of a request: its extent and the image size it is cut into.
class IQvxRequestAoi : public IUnknown {
 public:
  virtual HRESULT put_Extent(double xMin, double yMin, double xMax, double yMax) = 0;
  virtual HRESULT get_Extent(double* xMin, double* yMin, double* xMax, double* yMax) = 0;
  virtual HRESULT put_Size(int32_t columns, int32_t rows) = 0;
  virtual HRESULT get_Size(int32_t* columns, int32_t* rows) = 0;

 protected:
  ~IQvxRequestAoi() = default;
};

// Builds the per-band histogram of an image cut from an image service: the image of the request
// area is extracted and run through the histogram process. Histogram is a document
// "<Histogram><Bands><Band>...</Band></Bands></Histogram>", one Band per image band.
class IQvxHistogramBuilder : public IUnknown {
 public:
  virtual HRESULT put_RequestAoi(IQvxRequestAoi* aoi) = 0;
  // True: statistics in pixel values; false: in histogram bins.
  virtual HRESULT put_ActualValue(VARIANT_BOOL value) = 0;
  // Properties of the histogram process ("StatsType", "NumBins", ...).
  virtual HRESULT SetProperty(const BSTR& name, const BSTR& value) = 0;
  virtual HRESULT put_QvxImageService(IQvxImageService* service) = 0;
  virtual HRESULT Compute(VARIANT_BOOL* retStatus) = 0;
  virtual HRESULT get_Histogram(BSTR* histogram) = 0;
  virtual HRESULT get_Status(BSTR* status) = 0;

 protected:
  ~IQvxHistogramBuilder() = default;
};

// A handler of command-script commands: the global library's interface.
using Global::ICommandHandler;

class IQvxCompiledImageService : public ICommandHandler {
 protected:
  ~IQvxCompiledImageService() = default;
};

// Status ids the writer reports (the derived image generator judges writes by them).
inline constexpr uint32_t kWriterImageNotWritten = 0x8027;
inline constexpr uint32_t kWriterImageNotExtracted = 0x8029;
inline constexpr uint32_t kWriterBadRequest = 0x8039;
inline constexpr uint32_t kWriterNoFreeSpace = 0xC10C;

}  // namespace QUARLO::Veldra::ClientLib
