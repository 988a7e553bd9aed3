// Fuzz target: the form engine's documents. The input holds an attribute definition, a form
// definition and an instance, separated by NUL bytes; they are given to one form object in that
// order, as the engine's callers give them (loading completes the instance from the definitions
// and builds the definition's templates). Each part is a document text, never a file name.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "forms/form_object.h"

namespace {

// A private folder for the special folders and the registry the form object may look at.
std::string PrivateFolder() {
  char name[] = "/tmp/formulo-fuzz-XXXXXX";
  if (::mkdtemp(name) == nullptr) __builtin_trap();
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string folder = PrivateFolder();
  ::setenv("VELDRA_FOLDER_43", folder.c_str(), 1);
  ::setenv("VELDRA_FOLDER_26", folder.c_str(), 1);
  ::setenv("VELDRA_REGISTRY", (folder + "/registry.db").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string parts[3];
  size_t part = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && part < 2) {
      ++part;
      continue;
    }
    parts[part] += static_cast<char>(data[i]);
  }
  for (std::string& text : parts) {
    if (!text.empty() && text[0] != '<') text.insert(0, "<");
  }
  QUARLO::Veldra::Formulo::FormObject form;
  if (!parts[0].empty()) form.SetXADef(parts[0]);
  if (!parts[1].empty()) form.SetXFDef(parts[1]);
  if (!parts[2].empty()) form.SetInputXml(parts[2]);
  (void)form.InputXml();
  return 0;
}
