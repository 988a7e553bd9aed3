// A small loadable module for the module loader's tests.
extern "C" __attribute__((visibility("default"))) int TestModuleTwice(int value) {
  return value * 2;
}
