// A loadable module for the module loader's tests that exports a version: this build's, or the
// one given as VELDRA_TEST_MODULE_VERSION.
#include "platform/process/module_version.h"

#ifdef VELDRA_TEST_MODULE_VERSION
extern "C" __attribute__((visibility("default"), used)) const char VeldraModuleVersion[] =
    VELDRA_TEST_MODULE_VERSION;
#else
VELDRA_MODULE_VERSION_EXPORT;
#endif

extern "C" __attribute__((visibility("default"))) int TestModuleThrice(int value) {
  return value * 3;
}
