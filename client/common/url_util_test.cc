#include "client/common/url_util.h"

#include "gtest/gtest.h"

namespace ombrel {
namespace {

TEST(UrlBuilderTest, SegmentsPathsAndParameters) {
  EXPECT_EQ(UrlBuilder("x").AppendPathSegment("a/b c").url(), "x/a%2fb%20c");
  EXPECT_EQ(UrlBuilder("x/").AppendPathSegment("a").url(), "x/a");
  EXPECT_EQ(UrlBuilder("x/").AppendPath("/p").url(), "x/p");
  EXPECT_EQ(UrlBuilder("x").AppendPath("p").url(), "x/p");
  EXPECT_EQ(UrlBuilder("x").AddParam("q", "a b&c").AddParam("r", "1").url(),
            "x?q=a%20b%26c&r=1");
  EXPECT_EQ(UrlBuilder("x?a=1").AddParam("q", "2").url(), "x?a=1&q=2");
  EXPECT_EQ(UrlBuilder("").AddQueryComponent("skipcache").url(), "");
  // Non-ASCII bytes and path-reserved characters are escaped one byte at a time.
  EXPECT_EQ(EscapePathSegment("\xc3\xa9?#%"), "%c3%a9%3f%23%25");
  EXPECT_EQ(EscapePathSegment("a:b@c+d"), "a:b@c+d");
  EXPECT_EQ(EscapeQueryValue("a:b+c"), "a%3ab%2bc");
}

TEST(UrlUtilTest, ItemUrls) {
  const ServiceOrigins& o = GetServiceOrigins();
  plenko::ds::ThumbnailRequest thumbnail;
  thumbnail.set_item_id("abc");
  thumbnail.set_width(200);
  thumbnail.set_height(100);
  thumbnail.set_crop(false);
  EXPECT_EQ(MakeThumbnailUrl(thumbnail), o.thumbnail + "/d/abc=w200-h100-rp?skipcache");
  thumbnail.mutable_authorized_item_id()->set_resource_key("k/1");
  EXPECT_EQ(MakeThumbnailUrl(thumbnail),
            o.thumbnail + "/d/abc=w200-h100-rp?skipcache&resourceKey=k%2f1");
  thumbnail.set_item_id("local-5");
  EXPECT_EQ(MakeThumbnailUrl(thumbnail), "");

  plenko::ds::Item doc;
  doc.set_id("d 1");
  doc.set_mime_type("application/vnd.zarnok-apps.document");
  doc.set_resource_key("r&k");
  EXPECT_EQ(GetItemOpenUrl(doc, false), o.document_editor + "/open?id=d%201&resourceKey=r%26k");
  EXPECT_EQ(GetItemOpenUrl("f", false, false), o.production_web + "/file/d/f");
  EXPECT_EQ(GetPlenkoShareBaseUrl(doc, SANDBOX_PROD),
            o.staging_web + "/sharing/share?id=d%201&resourceKey=r%26k");
  PlenkoApiOptions api;
  EXPECT_EQ(GetItemDownloadUrl(api, "f"),
            o.production_api + "/download/plenko/v2internal/files/f?alt=media");
}

TEST(UrlUtilTest, BackendsAndUntrustedOrigins) {
  PlenkoApiOptions api;
  api.set_backend_instance(LOCAL);
  EXPECT_EQ(GetCombraHost(api), GetServiceOrigins().local_test_api);
  EXPECT_EQ(GetCombraPath(api), "plenko/v2internal/");
  api.set_backend_instance(CUSTOM);
  api.set_custom_plenko_api_host("https://api.example.test:8443");
  api.set_custom_plenko_api_root_path("v9/");
  EXPECT_EQ(GetCombraHost(api), "https://api.example.test:8443");
  EXPECT_EQ(GetCombraPath(api), "v9/");
  api.set_custom_plenko_api_host("http://api.example.test");
  EXPECT_EQ(GetCombraHost(api), GetServiceOrigins().production_api);
  EXPECT_EQ(GetMarlitUrl(QA), "");
  EXPECT_EQ(GetACLFixerURL(CORP), GetServiceOrigins().production_web + "/sharing/plenkoshare");
}

}  // namespace
}  // namespace ombrel
