// Accessors of the file and change resources whose classes are declared after their users.
#include "client/plenko_api/v2/file.h"

#include "client/plenko_api/v2/shared_store.h"

namespace zarnok_plenko_api {

File File::FileShortcutDetails::get_target_file() const { return GetView<File>("targetFile"); }

Plenko Change::get_plenko() const { return GetView<Plenko>("plenko"); }

TeamPlenko Change::get_team_plenko() const { return GetView<TeamPlenko>("teamPlenko"); }

}  // namespace zarnok_plenko_api
