// The kinds of caller that the file system serves apart, told by process name: file indexers and
// icon and thumbnail makers read every file they come across, which on a streamed volume would
// download everything. The names come from the options' settings lists, or the usual desktop
// programs when the options name none.
//
// A process chooses its own name, so a class is a hint that spares downloads, never a reason to
// grant anything.

#ifndef FS_CORE_STREAM_CLIENT_CLASSES_H_
#define FS_CORE_STREAM_CLIENT_CLASSES_H_

#include <string_view>

#include "fs/core/stream/client_id.h"
#include "fs/proto/options.pb.h"

namespace ombrel::fs {

// The lists `options` names, or the default lists when it names none.
const ClientProcessClasses& GetClientProcessClasses(const Options& options);

// A file indexer.
bool IsSpotlightProcess(const ClientProcessClasses& classes, const ClientId& client);
// A service that draws file icons from content.
bool IsIconServicesProcess(const ClientProcessClasses& classes, const ClientId& client);
// An indexer, an icon service or another preview or thumbnail maker.
bool IsThumbnailingProcess(const ClientProcessClasses& classes, const ClientId& client);

// Whether `name` ends in the extension of an image, video, sound or PDF file, which previews may
// read because they show it anyway. Names of dots only or with dots only at their start (".profile")
// have no extension.
bool HasMediaExtension(std::string_view name);

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_CLIENT_CLASSES_H_
