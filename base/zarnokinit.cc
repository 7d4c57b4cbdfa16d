#include "base/zarnokinit.h"

#include <map>
#include <string>

#include "absl/base/const_init.h"
#include "absl/synchronization/mutex.h"
#include "base/logging.h"

namespace base {
namespace {

struct InitializerData {
  ModuleInitializerRegistration* initializer_obj = nullptr;
  bool initializer_obj_constructed = false;
};

struct TypeData {
  std::map<std::string, InitializerData> initializers;
};

ABSL_CONST_INIT absl::Mutex registry_mutex(absl::kConstInit);

std::map<std::string, TypeData>& Registry() ABSL_EXCLUSIVE_LOCKS_REQUIRED(registry_mutex) {
  static auto* registry = new std::map<std::string, TypeData>;
  return *registry;
}

}  // namespace

void RegisterModuleInitializer(ModuleInitializerRegistration* init, const char* type_name,
                               const char* name, void (*function)()) {
  init->type_name = type_name;
  init->name = name;
  init->function = function;
  init->state = 0;
  absl::MutexLock lock(&registry_mutex);
  InitializerData* idata = &Registry()[type_name].initializers[name];
  if (idata->initializer_obj != nullptr) {
    CHECK_EQ(static_cast<const void*>(idata->initializer_obj), static_cast<const void*>(init))
        << "There is more than one initializer with name '" << name << "'";
  }
  CHECK(!idata->initializer_obj_constructed)
      << ": Multiple occurrences of initializer '" << name << "'";
  idata->initializer_obj = init;
  idata->initializer_obj_constructed = true;
}

}  // namespace base
