// Unicode normalisation of UTF-8 text. Names reach the volume in whatever form the caller's
// program produced (decomposed from some tools, composed from others); the store keeps titles
// composed, so names are brought to NFC before they are compared.

#ifndef FS_I18N_NORMALIZE_H_
#define FS_I18N_NORMALIZE_H_

#include <string>
#include <string_view>

namespace ombrel::fs {

// Writes the NFC form of `utf8` to `out`. False, with `out` untouched, when `utf8` is not
// well-formed UTF-8 or ICU fails.
bool Utf8ToNFC(std::string_view utf8, std::string* out);

}  // namespace ombrel::fs

#endif  // FS_I18N_NORMALIZE_H_
