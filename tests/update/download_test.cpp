#include "update/download.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "update/check.h"
#include "update/feed_server.h"

namespace veltrin::update {
namespace {

namespace fs = std::filesystem;
using testing::FeedServers;

std::string sha256Hex(const std::string& data) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return base::EncodeHex(out, sizeof out);
}

// A temporary folder standing in for the user's cache folder.
class TempDir {
public:
  TempDir() {
    char tmpl[] = "/tmp/veltrin-update-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }
  std::vector<fs::path> Entries() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path());
    return out;
  }

private:
  fs::path path_;
};

class DownloadTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(feed.Ok());
    payload.resize(300000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  }

  veltrin::Result<fs::path> download(const Asset& a, ProgressFunc progress = {}) {
    return Download(base::Context::Background(), *http, a, dir.Path(), "Veltrin-Linux/0.3.2", std::move(progress));
  }
  Asset asset(const std::string& path, std::int64_t size = 0) {
    return Asset{"https://www.veltrin.net" + path, sha256Hex(payload), size};
  }

  FeedServers feed;
  std::shared_ptr<api::Doer> http = NewHTTPClient(std::chrono::seconds(60), feed.Options());
  TempDir dir;
  std::string payload;
};

TEST_F(DownloadTest, SavesTheVerifiedInstallerOwnerOnlyWithProgress) {
  feed.Update().Get("/dl/veltrin_0.4.0_amd64.deb", [&](const httplib::Request& req, httplib::Response& res) {
    EXPECT_EQ(req.get_header_value("User-Agent"), "Veltrin-Linux/0.3.2");
    res.set_content(payload, "application/vnd.debian.binary-package");
  });
  feed.Update().Get("/latest-deb", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://account.veltrin.net/dl/veltrin_0.4.0_amd64.deb", 302);
  });
  feed.Start();
  for (const char* path : {"/dl/veltrin_0.4.0_amd64.deb", "/latest-deb"}) {
    SCOPED_TRACE(path);
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    veltrin::Result<fs::path> file =
        download(asset(path, static_cast<std::int64_t>(payload.size())),
                 [&](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); });
    ASSERT_TRUE(file.ok()) << file.error().Text();
    // Named after the final address.
    EXPECT_EQ(file->filename(), "veltrin_0.4.0_amd64.deb");
    EXPECT_EQ(file->parent_path().parent_path(), dir.Path());
    EXPECT_TRUE(file->parent_path().filename().string().starts_with("Veltrin-Update-"));
    EXPECT_EQ(fs::status(file->parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(*file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(*file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), payload);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().first, 300000);
    EXPECT_EQ(calls.back().second, 300000);
  }
  EXPECT_EQ(dir.Entries().size(), 2u);
}

TEST_F(DownloadTest, RefusedDownloadsLeaveNoFolder) {
  feed.Update().Get("/dl/ok.deb", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "application/octet-stream");
  });
  // A body without an announced length, shorter than the manifest says.
  feed.Update().Get("/dl/short.deb", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
      sink.write(payload.data(), 500);
      sink.done();
      return true;
    });
  });
  feed.Update().Get("/dl/away.deb", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://evil.example/dl/ok.deb", 302);
  });
  feed.Start();
  Asset wrongDigest = asset("/dl/ok.deb");
  wrongDigest.SHA256 = std::string(64, 'c');
  struct Case {
    const char* name;
    std::optional<Asset> asset;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"announced length differs", asset("/dl/ok.deb", 299999), "unexpected installer size"},
      {"digest differs", wrongDigest, "installer checksum mismatch"},
      {"body shorter than stated", asset("/dl/short.deb", 1234), "unexpected installer size"},
      {"not found", asset("/dl/none.deb"), "download: HTTP 404"},
      {"foreign redirect", asset("/dl/away.deb"), "redirect to https://evil.example/dl/ok.deb not allowed"},
      {"no installer", std::nullopt, "no installer for this architecture"},
      {"bad address", Asset{"https://evil.example/dl/ok.deb", std::string(64, 'a'), 0},
       R"(url not allowed: "https://evil.example/dl/ok.deb")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    veltrin::Result<fs::path> r = Download(base::Context::Background(), *http, c.asset, dir.Path(), "", {});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().Text().find(c.want), std::string::npos) << r.error().Text();
    EXPECT_TRUE(dir.Entries().empty());
  }
  EXPECT_TRUE(errors::Is(download(wrongDigest).error(), ErrChecksumMismatch));
  for (const std::string& line : feed.Log()) EXPECT_FALSE(line.starts_with("evil.example")) << line;
}

TEST_F(DownloadTest, AnOversizedBodyWithoutLengthIsStoppedAndRemoved) {
  std::string block(1 << 20, 'x');
  feed.Update().Get("/dl/huge.deb", [&](const httplib::Request&, httplib::Response& res) {
    auto sent = std::make_shared<std::int64_t>(0);
    res.set_chunked_content_provider("application/octet-stream", [&, sent](size_t, httplib::DataSink& sink) {
      const std::int64_t total = kMaxInstallerBytes + 1;
      std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), total - *sent);
      if (!sink.write(block.data(), static_cast<size_t>(n))) return false;
      *sent += n;
      if (*sent == total) sink.done();
      return true;
    });
  });
  feed.Start();
  std::int64_t lastTotal = 0;
  veltrin::Result<fs::path> r =
      download(asset("/dl/huge.deb"), [&](std::int64_t, std::int64_t total) { lastTotal = total; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "unexpected installer size");
  EXPECT_EQ(lastTotal, -1);
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(InstallerFileName, KeepsOnlySafeNames) {
  struct Case {
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"https://www.veltrin.net/dl/Setup%202.EXE", "Veltrin-Setup.exe"},
      {"https://www.veltrin.net/dl/Veltrin-0.4.0.exe", "Veltrin-0.4.0.exe"},
      {"https://www.veltrin.net/dl/veltrin_0.4.0_amd64.deb?x=1#y", "veltrin_0.4.0_amd64.deb"},
      {"https://www.veltrin.net/dl/VELTRIN.EXE", "VELTRIN.EXE"},
      {"https://www.veltrin.net/dl/.hidden.exe", "Veltrin-Setup.exe"},
      {"https://www.veltrin.net/dl/a%2F..%2Fb.deb", "Veltrin-Setup.deb"},
      {"https://www.veltrin.net/dl/setup.msi", "Veltrin-Setup.exe"},
      {"https://www.veltrin.net/dl/", "Veltrin-Setup.exe"},
      {"https://www.veltrin.net", "Veltrin-Setup.exe"},
      {"https://www.veltrin.net/dl/bad%zz.exe", "Veltrin-Setup.exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(InstallerFileName(c.url), c.want) << c.url;
  std::string longName = "https://www.veltrin.net/" + std::string(60, 'a');
  EXPECT_EQ(InstallerFileName(longName + ".exe"), std::string(60, 'a') + ".exe");
  EXPECT_EQ(InstallerFileName(longName + "a.exe"), "Veltrin-Setup.exe");
}

TEST(ProgressWriter, ReportsAtMostEvery100msPlusTheFinalCall) {
  base::Clock::time_point now{};
  std::vector<std::int64_t> reported;
  auto at = [&](int ms) { now = base::Clock::time_point{} + std::chrono::milliseconds(ms); };
  progressWriter w(
      10, [&](std::int64_t done, std::int64_t) { reported.push_back(done); }, [&] { return now; });
  const std::pair<int, int> writes[] = {{0, 1}, {50, 1}, {100, 1}, {101, 1}, {150, 1}, {202, 1}, {203, 4}};
  for (auto [ms, n] : writes) {
    at(ms);
    w.Write(std::string(static_cast<size_t>(n), 'x'));
  }
  // The first write, the first after more than 100 ms, again, and the one that completes.
  EXPECT_EQ(reported, (std::vector<std::int64_t>{1, 4, 6, 10}));

  // With no known total there is no final call.
  reported.clear();
  progressWriter open(
      -1, [&](std::int64_t done, std::int64_t) { reported.push_back(done); }, [&] { return now; });
  open.Write("ab");
  open.Write("cd");
  EXPECT_EQ(reported, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(open.HexSum(), sha256Hex("abcd"));
}

class StringReader : public base::Reader {
public:
  StringReader(std::string data, Error failAtEnd = {}) : data_(std::move(data)), fail_(std::move(failAtEnd)) {}
  veltrin::Result<size_t> Read(std::span<std::uint8_t> buf) override {
    if (pos_ == data_.size()) return fail_ ? fail_ : errors::ErrEOF;
    size_t n = std::min(buf.size(), data_.size() - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

private:
  std::string data_;
  Error fail_;
  size_t pos_ = 0;
};

TEST(VerifyReader, ComparesTheDigest) {
  const std::string data(200000, 'z');
  std::string upper = sha256Hex(data);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  StringReader ok(data);
  EXPECT_FALSE(VerifyReader(ok, upper));
  StringReader changed(data + "!");
  EXPECT_TRUE(errors::Is(VerifyReader(changed, sha256Hex(data)), ErrChecksumMismatch));
  Error io = errors::New("disk gone");
  StringReader broken(data, io);
  EXPECT_EQ(VerifyReader(broken, sha256Hex(data)), io);
}

TEST(CleanupOld, RemovesOnlyOldDownloadFolders) {
  TempDir cache, outside;
  auto make = [](const fs::path& p, std::chrono::hours age) {
    fs::create_directories(p);
    std::ofstream(p / "f") << "x";
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
  };
  make(cache.Path() / "Veltrin-Update-old", std::chrono::hours(25));
  make(cache.Path() / "Veltrin-Update-new", std::chrono::hours(1));
  make(cache.Path() / "Other-old", std::chrono::hours(48));
  make(outside.Path() / "target", std::chrono::hours(48));
  fs::create_directory_symlink(outside.Path() / "target", cache.Path() / "Veltrin-Update-link");
  std::ofstream(cache.Path() / "Veltrin-Update-file") << "x";
  fs::last_write_time(cache.Path() / "Veltrin-Update-file", fs::file_time_type::clock::now() - std::chrono::hours(48));

  CleanupOld(cache.Path(), std::chrono::hours(24));
  EXPECT_FALSE(fs::exists(cache.Path() / "Veltrin-Update-old"));
  EXPECT_TRUE(fs::exists(cache.Path() / "Veltrin-Update-new" / "f"));
  EXPECT_TRUE(fs::exists(cache.Path() / "Other-old"));
  EXPECT_TRUE(fs::exists(outside.Path() / "target" / "f"));
  EXPECT_TRUE(fs::exists(cache.Path() / "Veltrin-Update-file"));
  CleanupOld(cache.Path() / "missing", std::chrono::hours(24));  // ends quietly
}

}  // namespace
}  // namespace veltrin::update
