/*
 * Forwards AvVideoWriter and the two free compressor functions to a table of function pointers
 * that a shared library supplies. The first call that needs the table loads the library, and the
 * outcome, table or failure text, is kept for the rest of the process. A writer exists only once
 * Create has both the table and a writer object made through it, so the other methods use the two
 * without checking.
 */
#include "platform/av_video.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>

#include "platform/av_module.h"

namespace kestrel {

// Tries the directories in order, the executable's own first, and returns the first symbol found.
// A directory without a readable file is skipped silently, so the error text keeps the last real
// load failure and says "not found" only when there was none.
void* LoadKestrelModule(const char* file, const char* symbol, std::string* error) {
  std::vector<std::string> dirs;
  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    // readlink writes no terminating zero, so the returned length bounds the string.
    std::string path(exe, static_cast<size_t>(n));
    dirs.push_back(path.substr(0, path.find_last_of('/')));
#ifdef KESTREL_INSTALLED_MODULES
    dirs.push_back(dirs.back() + "/" + KESTREL_INSTALLED_MODULES);
#endif
  }
#ifdef KESTREL_MODULE_DIR
  dirs.push_back(KESTREL_MODULE_DIR);
#endif
  std::string why = "not found";
  for (const std::string& d : dirs) {
    std::string path = d + "/" + file;
    if (::access(path.c_str(), R_OK) != 0) continue;
    // RTLD_NOW makes an unresolved symbol fail here, where the next directory can still be tried,
    // not at a later call. The handle stays open on success because the returned symbol points
    // into the module.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      why = ::dlerror();
      continue;
    }
    if (void* sym = ::dlsym(h, symbol)) return sym;
    why = std::string("no ") + symbol + " in " + path;
  }
  if (error) *error = std::string("cannot load ") + file + ": " + why;
  return nullptr;
}

namespace {

const AvModuleApi* Api(std::string* error) {
  static std::once_flag once;
  static const AvModuleApi* api = nullptr;
  static std::string failure;
  // Concurrent first callers wait for this one load. A failed load is not tried again: later calls
  // find api null and pass on the stored text.
  std::call_once(once, [] {
    auto entry =
        reinterpret_cast<const AvModuleApi* (*)()>(LoadKestrelModule("kestrel-av.so", "kestrel_av_module", &failure));
    if (entry) {
      api = entry();
      // Checked before any function pointer is used, since a table with another layout would send
      // calls through the wrong slots.
      if (api && api->version != kAvModuleVersion) {
        failure = "kestrel-av.so is of another version";
        api = nullptr;
      }
    }
  });
  if (!api && error) *error = failure;
  return api;
}

}  // namespace

std::vector<AvCompressorInfo> AvListCompressors() {
  const AvModuleApi* api = Api(nullptr);
  // Without the module the list is empty and the reason is dropped.
  return api ? api->list_compressors() : std::vector<AvCompressorInfo>{};
}

bool AvCompressorUsable(const std::string& codec, std::string* error) {
  const AvModuleApi* api = Api(error);
  return api && api->compressor_usable(codec, error);
}

struct AvVideoWriter::Impl {
  const AvModuleApi* api = nullptr;
  void* writer = nullptr;
  ~Impl() {
    // Only the module knows the type behind the void pointer, so it has to do the destroying.
    if (writer) api->destroy(writer);
  }
};

AvVideoWriter::AvVideoWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AvVideoWriter::~AvVideoWriter() = default;

std::unique_ptr<AvVideoWriter> AvVideoWriter::Create(const AvCompressorChoice& choice, AvFrameLayout layout,
                                                     int32_t width, int32_t height, AvStreamRate rate,
                                                     AvSampleAspect aspect, std::string* error) {
  const AvModuleApi* api = Api(error);
  if (!api) return nullptr;
  void* w = api->create(choice, layout, width, height, rate, aspect, error);
  if (!w) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->api = api;
  impl->writer = w;
  return std::unique_ptr<AvVideoWriter>(new AvVideoWriter(std::move(impl)));
}

bool AvVideoWriter::OpenFile(const std::string& path, std::string* error) {
  return impl_->api->open_file(impl_->writer, path, error);
}

bool AvVideoWriter::file_open() const { return impl_->api->file_open(impl_->writer); }

bool AvVideoWriter::WriteFrame(const uint8_t* frame, WriteResult* result, std::string* error) {
  return impl_->api->write_frame(impl_->writer, frame, result, error);
}

bool AvVideoWriter::CloseFile(WriteResult* result, std::string* error) {
  return impl_->api->close_file(impl_->writer, result, error);
}

uint32_t AvVideoWriter::fourcc() const { return impl_->api->fourcc(impl_->writer); }

bool AvVideoWriter::TakesPlanes(bool* chroma_420, bool* full_range) const {
  return impl_->api->takes_planes(impl_->writer, chroma_420, full_range);
}

bool AvVideoWriter::WritePlanes(const uint8_t* const planes[3], const ptrdiff_t strides[3], WriteResult* result,
                                std::string* error) {
  return impl_->api->write_planes(impl_->writer, planes, strides, result, error);
}

}  // namespace kestrel
