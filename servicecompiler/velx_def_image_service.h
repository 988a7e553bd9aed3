// The service compiler (component "QUARLO.Veldra.VelxDefClient", type
// "QUARLO.Veldra.VelxClient.VelxDefImageService"): compiles a service definition into a compiled
// image service file by reading it once through the data provider, as the image service core
// would, and recording every buffer it hands over.
// Not thread-safe: one compile at a time on the caller's thread; progress is raised there.
#pragma once

#include <memory>
#include <string>

#include "servicemodel/image_service.h"
#include "utility/status.h"

namespace QUARLO::Veldra::VelxClient {

class VelxDefImageService final : public Editora::IServiceCompiler {
 public:
  static constexpr char kTypeName[] = "QUARLO.Veldra.VelxClient.VelxDefImageService";

  VelxDefImageService() = default;
  ~VelxDefImageService() override = default;

  // Keeps the definition file; false when it does not exist.
  bool Init(const std::string& definitionPath) override;
  // Reads the service (from the group layer when one is given for the same definition, else
  // from the definition file) and writes the compiled file whole; nothing is written on failure.
  // The group layer is released at the end: it is given again for each compile.
  bool Save(const std::string& compiledPath) override;
  void Close() override;
  void SetServiceGroupLayer(std::shared_ptr<Editora::IServiceGroupLayer> layer) override {
    layer_ = std::move(layer);
  }
  Editora::ProgressEvent<Editora::ProcessProgressEventArgs>& StatusProgressing() override {
    return progress_;
  }
  [[nodiscard]] std::string StatusText() const override { return status_.ToTextString(); }

 private:
  void Progress(double value, const std::string& text, int result);

  std::string definitionPath_;
  std::shared_ptr<Editora::IServiceGroupLayer> layer_;
  Editora::ProgressEvent<Editora::ProcessProgressEventArgs> progress_;
  Editora::ProcessProgressEventArgs args_;
  GeneralUtilityLib::Status status_;
};

}  // namespace QUARLO::Veldra::VelxClient
