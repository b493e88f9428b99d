// libsndfile, libsoxr and libzip, loaded when first called rather than at
// start-up. Linked into the pdmdec program in place of the libraries
// themselves (with --as-needed, the program then does not name them at all):
// a text or raw run never loads them nor what they pull in (codec libraries;
// libzip brings libcrypto, whose 21,000 relocations alone tripled the
// start-up of a small decode). Each function here has the library's own
// signature and forwards to it; when the library cannot be loaded, the calls
// fail as the library's do when they fail.
#include <dlfcn.h>
#include <sndfile.h>
#include <soxr.h>
#if PDMDEC_LIBZIP_SONAME_KNOWN
#include <zip.h>
#endif

#include <mutex>

namespace {

class library {
public:
    explicit library(const char* name) : name_(name) {}

    // The named function, or null when the library or the function is missing.
    template <typename F>
    F* function(const char* symbol) {
        std::call_once(once_, [this] { handle_ = ::dlopen(name_, RTLD_NOW | RTLD_LOCAL); });
        return handle_ != nullptr ? reinterpret_cast<F*>(::dlsym(handle_, symbol)) : nullptr;
    }

private:
    const char* name_;
    void* handle_ = nullptr;
    std::once_flag once_;
};

library sndfile_library("libsndfile.so.1");
library soxr_library("libsoxr.so.0");
#if PDMDEC_LIBZIP_SONAME_KNOWN
library zip_library(PDMDEC_LIBZIP_SONAME);
constexpr const char* zip_missing = PDMDEC_LIBZIP_SONAME " could not be loaded";
#endif

#define PDM_FORWARD(lib, fn) static auto* const f = lib.template function<decltype(::fn)>(#fn)

}  // namespace

extern "C" {

SNDFILE* sf_open(const char* path, int mode, SF_INFO* info) {
    PDM_FORWARD(sndfile_library, sf_open);
    return f != nullptr ? f(path, mode, info) : nullptr;
}

SNDFILE* sf_open_virtual(SF_VIRTUAL_IO* io, int mode, SF_INFO* info, void* user) {
    PDM_FORWARD(sndfile_library, sf_open_virtual);
    return f != nullptr ? f(io, mode, info, user) : nullptr;
}

int sf_error(SNDFILE* file) {
    PDM_FORWARD(sndfile_library, sf_error);
    return f != nullptr ? f(file) : SF_ERR_SYSTEM;
}

const char* sf_strerror(SNDFILE* file) {
    PDM_FORWARD(sndfile_library, sf_strerror);
    return f != nullptr ? f(file) : "libsndfile.so.1 could not be loaded";
}

int sf_command(SNDFILE* file, int command, void* data, int size) {
    PDM_FORWARD(sndfile_library, sf_command);
    return f != nullptr ? f(file, command, data, size) : 0;
}

sf_count_t sf_writef_int(SNDFILE* file, const int* frames, sf_count_t count) {
    PDM_FORWARD(sndfile_library, sf_writef_int);
    return f != nullptr ? f(file, frames, count) : 0;
}

sf_count_t sf_readf_double(SNDFILE* file, double* frames, sf_count_t count) {
    PDM_FORWARD(sndfile_library, sf_readf_double);
    return f != nullptr ? f(file, frames, count) : 0;
}

int sf_close(SNDFILE* file) {
    PDM_FORWARD(sndfile_library, sf_close);
    return f != nullptr ? f(file) : SF_ERR_SYSTEM;
}

soxr_t soxr_create(double in_rate, double out_rate, unsigned channels, soxr_error_t* error,
                   const soxr_io_spec_t* io, const soxr_quality_spec_t* quality, const soxr_runtime_spec_t* runtime) {
    PDM_FORWARD(soxr_library, soxr_create);
    if (f != nullptr) return f(in_rate, out_rate, channels, error, io, quality, runtime);
    if (error != nullptr) *error = "libsoxr.so.0 could not be loaded";
    return nullptr;
}

soxr_error_t soxr_process(soxr_t resampler, soxr_in_t in, size_t in_len, size_t* in_done, soxr_out_t out,
                          size_t out_len, size_t* out_done) {
    PDM_FORWARD(soxr_library, soxr_process);
    return f != nullptr ? f(resampler, in, in_len, in_done, out, out_len, out_done) : "libsoxr.so.0 could not be loaded";
}

void soxr_delete(soxr_t resampler) {
    PDM_FORWARD(soxr_library, soxr_delete);
    if (f != nullptr) f(resampler);
}

// soxr_quality_spec() and soxr_io_spec() fill small structures; a resampler
// is made only after them, and fails by itself when the library is missing.
soxr_quality_spec_t soxr_quality_spec(unsigned long recipe, unsigned long flags) {
    PDM_FORWARD(soxr_library, soxr_quality_spec);
    return f != nullptr ? f(recipe, flags) : soxr_quality_spec_t{};
}

soxr_runtime_spec_t soxr_runtime_spec(unsigned threads) {
    PDM_FORWARD(soxr_library, soxr_runtime_spec);
    return f != nullptr ? f(threads) : soxr_runtime_spec_t{};
}

soxr_io_spec_t soxr_io_spec(soxr_datatype_t in, soxr_datatype_t out) {
    PDM_FORWARD(soxr_library, soxr_io_spec);
    return f != nullptr ? f(in, out) : soxr_io_spec_t{};
}

#if PDMDEC_LIBZIP_SONAME_KNOWN
// A sigrok session is opened by zip_fdopen first: without the library it
// fails there, and the error text it reports names the missing library.
zip_t* zip_fdopen(int fd, int flags, int* error) {
    PDM_FORWARD(zip_library, zip_fdopen);
    if (f != nullptr) return f(fd, flags, error);
    if (error != nullptr) *error = ZIP_ER_INTERNAL;
    return nullptr;
}

void zip_error_init_with_code(zip_error_t* error, int code) {
    PDM_FORWARD(zip_library, zip_error_init_with_code);
    if (f != nullptr) f(error, code);
}

const char* zip_error_strerror(zip_error_t* error) {
    PDM_FORWARD(zip_library, zip_error_strerror);
    return f != nullptr ? f(error) : zip_missing;
}

void zip_error_fini(zip_error_t* error) {
    PDM_FORWARD(zip_library, zip_error_fini);
    if (f != nullptr) f(error);
}

// The rest is reached only through an archive zip_fdopen opened, so the
// library is loaded by then.
void zip_discard(zip_t* archive) {
    PDM_FORWARD(zip_library, zip_discard);
    f(archive);
}

zip_file_t* zip_fopen(zip_t* archive, const char* name, zip_flags_t flags) {
    PDM_FORWARD(zip_library, zip_fopen);
    return f(archive, name, flags);
}

zip_int64_t zip_fread(zip_file_t* file, void* buffer, zip_uint64_t count) {
    PDM_FORWARD(zip_library, zip_fread);
    return f(file, buffer, count);
}

int zip_fclose(zip_file_t* file) {
    PDM_FORWARD(zip_library, zip_fclose);
    return f(file);
}

zip_int64_t zip_name_locate(zip_t* archive, const char* name, zip_flags_t flags) {
    PDM_FORWARD(zip_library, zip_name_locate);
    return f(archive, name, flags);
}

const char* zip_strerror(zip_t* archive) {
    PDM_FORWARD(zip_library, zip_strerror);
    return f(archive);
}

const char* zip_file_strerror(zip_file_t* file) {
    PDM_FORWARD(zip_library, zip_file_strerror);
    return f(file);
}
#endif

}  // extern "C"
