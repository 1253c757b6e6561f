#pragma once
// A real Icecast 2 server on a free loopback port, configured in a temporary
// folder, with ezstream feeding its mount points (MP3, Ogg Vorbis, Ogg Opus)
// from files of generated sine tones. Files put in its web root are served as
// they are (ezstream cannot send AAC; a file can). Everything ends with the
// object.
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace zelborfm::testing {

enum class AudioFormat { kMp3, kOggVorbis, kOggOpus, kAac };
const char* FormatName(AudioFormat format);
// "mp3", "ogg", "opus" or "aac": ezstream goes by a file's extension.
const char* FileExtension(AudioFormat format);

// Writes `seconds` of a sine tone at half scale (MP3 and AAC at 128 kbps,
// constant). Throws std::runtime_error when the encoder fails.
void WriteToneFile(const std::string& path, AudioFormat format, int seconds, int frequencyHz = 440);

class IcecastServer {
 public:
  // icecast2, ezstream and gst-launch-1.0 are all there.
  static bool Available();

  IcecastServer();
  ~IcecastServer();
  IcecastServer(const IcecastServer&) = delete;
  IcecastServer& operator=(const IcecastServer&) = delete;

  // The first start picks a free port; later ones reuse it, and restart the
  // sources that ran when the server stopped. Throws when it does not come up.
  void Start();
  // Ends the server (SIGKILL, like a crash, when abrupt) and its sources:
  // listeners lose their connection.
  void Stop(bool abrupt = false);
  bool Running();

  int Port() const { return port_; }
  std::string URL(const std::string& mount) const;
  const std::string& Dir() const { return dir_.Path(); }

  // Feeds mount ("/name") with file (MP3 or Ogg), over and over.
  void StartSource(const std::string& mount, const std::string& file, AudioFormat format);
  // Ends the source (SIGKILL when abrupt); the server then drops the mount and
  // its listeners.
  void StopSource(const std::string& mount, bool abrupt = false);
  // Waits until the mount answers a GET with 200.
  bool WaitForMount(const std::string& mount,
                    std::chrono::milliseconds limit = std::chrono::seconds(15)) const;
  // The status a GET of mount gets (0 when there is no answer).
  int StatusOf(const std::string& mount) const;
  // Sets the title that listeners of an MP3 mount get as ICY StreamTitle,
  // the way a source client updates it; false when the server refuses.
  bool SetTitle(const std::string& mount, const std::string& title);
  // The path under which a file is served as URL("/" + name).
  std::string WebRootFile(const std::string& name) const;

  // The server's error log and the sources' output, for failure messages.
  std::string Log() const;

 private:
  struct Source {
    std::string file;
    AudioFormat format;
    std::unique_ptr<ServerProcess> process;
  };
  void LaunchSource(const std::string& mount, Source& source);
  std::string SourceLog(const std::string& mount) const;

  TempDir dir_;
  int port_ = 0;
  std::string password_ = "zelborfm-source";
  std::unique_ptr<ServerProcess> server_;
  std::map<std::string, Source> sources_;
};

// A station ready to play: a server with a tone file streaming on one mount
// (MP3 or Ogg).
class IcecastStation {
 public:
  explicit IcecastStation(AudioFormat format = AudioFormat::kMp3,
                          const std::string& mount = "/zelborfm/listen", int seconds = 60);
  IcecastServer& Server() { return server_; }
  std::string URL() const { return server_.URL(mount_); }
  const std::string& Mount() const { return mount_; }
  const std::string& File() const { return file_; }

 private:
  IcecastServer server_;
  std::string mount_;
  std::string file_;
};

}  // namespace zelborfm::testing
