// What a test of a client of the service needs to run it against the fake service: the fake in its
// own temporary directory, client options that reach it (its host and service path, its
// certificate as the only trusted root), and seeding of folders and files.

#ifndef TESTING_FAKE_PLENKO_SERVICE_FAKE_PLENKO_SERVICE_FOR_TEST_H_
#define TESTING_FAKE_PLENKO_SERVICE_FAKE_PLENKO_SERVICE_FOR_TEST_H_

#include <string>

#include "absl/strings/strip.h"
#include "client/base/temp_dir_for_test.h"
#include "client/proto/plenko_api_options.pb.h"
#include "testing/fake_plenko_service/fake_plenko_service.h"

namespace ombrel::testing {

class FakePlenkoServiceForTest {
 public:
  FakePlenkoServiceForTest() = default;

  FakePlenkoService& service() { return service_; }
  // "https://127.0.0.1:<port>", as the options' API host.
  std::string Origin() const { return std::string(absl::StripSuffix(service_.RootUrl(), "/")); }

  // Options of the custom backend pointing at the fake and trusting its certificate.
  PlenkoApiOptions Options() const {
    PlenkoApiOptions options;
    options.set_backend_instance(CUSTOM);
    options.set_custom_plenko_api_host(Origin());
    options.set_custom_plenko_api_root_path("plenko/v2internal/");
    options.set_cacerts_path(service_.certificate_path());
    return options;
  }
  // The "Authorization" header value the fake accepts.
  std::string Authorization() const { return "Bearer " + service_.access_token(); }

  std::string SeedFolder(const std::string& title, const std::string& parent = "root") {
    FakeItem folder;
    folder.title = title;
    folder.parents = {parent};
    folder.mime_type = kFakeFolderMimeType;
    return service_.PutItem(folder);
  }
  std::string SeedFile(const std::string& title, const std::string& content,
                       const std::string& parent = "root", const std::string& mime_type = "text/plain") {
    FakeItem file;
    file.title = title;
    file.parents = {parent};
    file.mime_type = mime_type;
    file.content = content;
    return service_.PutItem(file);
  }

 private:
  TempDirForTest dir_;
  FakePlenkoService service_{dir_.path()};
};

}  // namespace ombrel::testing

#endif  // TESTING_FAKE_PLENKO_SERVICE_FAKE_PLENKO_SERVICE_FOR_TEST_H_
