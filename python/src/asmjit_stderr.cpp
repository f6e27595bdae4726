// The stream asmjit's copy in this module writes its diagnostics to (see
// python/CMakeLists.txt: the library's reference to stderr is renamed so
// that it can live in a shared object). Hidden, so the reference stays
// inside the module.
#include <cstdio>

extern "C" {
__attribute__((visibility("hidden"))) std::FILE* meridox_asmjit_stderr = stderr;
}
