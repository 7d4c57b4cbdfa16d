// Where the application's resource files (page templates, images) are: the resources installed
// with the application, or the copy of them in the configuration directory, which start-up keeps
// in step with the running version. Names are plain file names, never paths.
//
// Threading: any thread. The test override is set before the code under test runs.
#ifndef FS_UI_RESOURCE_FILES_H_
#define FS_UI_RESOURCE_FILES_H_

#include <string>

namespace ombrel::fs {

// The path of `name` among the installed resources; "" when there is no such file or `name` is not
// a plain file name.
std::string GetBundleResourceFilePath(const std::string& name);

// The path of `name` in the configuration directory's "Resources" folder; "" with an ERROR line
// when the configuration directory cannot be determined, or when `name` is not a plain file name.
std::string GetConfigResourceFilePath(const std::string& name);

// Replaces the installed resources' folder (empty restores the built-in one).
void SetBundleResourcesDirectoryForTesting(const std::string& directory);

}  // namespace ombrel::fs

#endif  // FS_UI_RESOURCE_FILES_H_
