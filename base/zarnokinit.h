// Module initialiser registry: modules declare named initialisers by type at static-initialisation
// time, and the registry rejects a name declared twice (fatal). Nothing in this program runs the
// registered initialisers; the registry only guarantees that declarations are unique.
#ifndef BASE_ZARNOKINIT_H_
#define BASE_ZARNOKINIT_H_

#include <cstdint>

namespace base {

// One declaration, a static object owned by the declaring module. Fields are filled by
// `RegisterModuleInitializer`.
struct ModuleInitializerRegistration {
  const char* type_name = nullptr;
  const char* name = nullptr;
  void (*function)() = nullptr;
  uint16_t state = 0;
};

// Records the declaration. Fatal when another registration already holds the name within the type
// ("There is more than one initializer with name '...'"), or when the same registration declares it
// again ("Multiple occurrences of initializer '...'"). Thread-safe.
void RegisterModuleInitializer(ModuleInitializerRegistration* registration, const char* type_name,
                               const char* name, void (*function)());

}  // namespace base

// Declares an initialiser of type "module" at static initialisation.
#define REGISTER_MODULE_INITIALIZER(name, body)                                              \
  namespace base_module_initializer_##name {                                                \
  static void Run() { body; }                                                               \
  static ::base::ModuleInitializerRegistration registration;                                \
  [[maybe_unused]] static const bool registered =                                           \
      (::base::RegisterModuleInitializer(&registration, "module", #name, &Run), true);      \
  }

#endif  // BASE_ZARNOKINIT_H_
