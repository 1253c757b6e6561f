/*
 * Runs a real Icecast server and ezstream source clients as child processes, each set up through
 * files written into one temporary folder. Start writes the server config with the port and
 * password, launches the server as another user and waits for its port. StartSource records a
 * mount's file and format in sources_, and LaunchSource writes that mount's ezstream config and
 * starts it. Stopping the server kills the source processes but keeps their entries, so a later
 * Start relaunches them on the same port. StatusOf probes a mount with a raw HTTP GET, and Log
 * gathers the tails of every log for failure messages.
 */
#include "support/icecast_server.h"

#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"

namespace zelborfm::testing {

namespace {

constexpr const char* kIcecast = "icecast2";
// Icecast refuses to run as root; it gets this user instead.
constexpr const char* kServerUser = "nobody";

// Keeps only the last count characters, with "..." in front, so a long log does not flood a
// failure message; text of count characters or fewer comes back whole.
std::string Tail(const std::string& text, size_t count = 3000) {
  return text.size() <= count ? text : "..." + text.substr(text.size() - count);
}

// Replaces every byte that is not a letter or digit with '_', e.g. "/zelborfm/listen" becomes
// "_zelborfm_listen"; the cast keeps bytes above 127 in the range isalnum accepts.
std::string SafeName(const std::string& mount) {
  std::string name;
  for (char c : mount) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

}  // namespace

const char* FormatName(AudioFormat format) {
  switch (format) {
    case AudioFormat::kMp3:
      return "MP3";
    case AudioFormat::kOggVorbis:
      return "OggVorbis";
    case AudioFormat::kOggOpus:
      return "OggOpus";
    case AudioFormat::kAac:
      return "AAC";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

const char* FileExtension(AudioFormat format) {
  // Indexed by the enumerator's value, so this order must match the enum's declaration order.
  static const char* const kExtension[] = {"mp3", "ogg", "opus", "aac"};
  return kExtension[static_cast<int>(format)];
}

void WriteToneFile(const std::string& path, AudioFormat format, int seconds, int frequencyHz) {
  // Opus is encoded at 48 kHz, the other formats at 44.1 kHz.
  int rate = format == AudioFormat::kOggOpus ? 48000 : 44100;
  std::string encoder;
  switch (format) {
    case AudioFormat::kMp3:
      encoder = "lamemp3enc target=bitrate bitrate=128 cbr=true";
      break;
    case AudioFormat::kOggVorbis:
      encoder = "vorbisenc ! oggmux";
      break;
    case AudioFormat::kOggOpus:
      encoder = "opusenc ! oggmux";
      break;
    case AudioFormat::kAac:
      encoder = "avenc_aac bitrate=128000 ! aacparse ! audio/mpeg,stream-format=adts";
      break;
  }
  constexpr int kSamplesPerBuffer = 1024;
  // Rounds up so the file lasts at least the requested time: 60 s at 44100 Hz is 2646000 samples,
  // 2583.98 buffers, so 2584 buffers of 1024 samples.
  int buffers = (seconds * rate + kSamplesPerBuffer - 1) / kSamplesPerBuffer;
  // Generates a stereo sine, converts it to what the encoder takes, encodes it and writes it to
  // path; path is double-quoted so the shell passes it as one word.
  std::string pipeline = "audiotestsrc num-buffers=" + std::to_string(buffers) +
                         " samplesperbuffer=" + std::to_string(kSamplesPerBuffer) +
                         " freq=" + std::to_string(frequencyHz) +
                         " volume=0.5 ! audio/x-raw,rate=" + std::to_string(rate) +
                         ",channels=2 ! audioconvert ! " + encoder + " ! filesink location=\"" +
                         path + "\"";
  std::string log = path + ".log";
  // exec replaces the shell with gst-launch-1.0; the log named beside the file is read back into
  // the error on failure.
  std::vector<std::string> argv = {"sh", "-c", "exec gst-launch-1.0 -q " + pipeline};
  // A zero exit status is not enough: a missing or empty output file also counts as failure.
  if (RunProgram(argv, log) != 0 || !std::filesystem::exists(path) ||
      std::filesystem::file_size(path) == 0)
    throw std::runtime_error("cannot make a " + std::string(FormatName(format)) +
                             " tone file: " + Tail(ReadTextFile(log)));
  ::chmod(path.c_str(), 0644);
}

bool IcecastServer::Available() {
  // Needs the server, the source client, and GStreamer's launcher that makes the tone files.
  return HaveProgram(kIcecast) && HaveProgram("ezstream") && HaveProgram("gst-launch-1.0");
}

IcecastServer::IcecastServer() {
  namespace fs = std::filesystem;
  // The server runs as another user: it must reach its config, logs and files.
  ::chmod(dir_.Path().c_str(), 0755);
  // The log folder is then made writable for all, since the server writes there as another user;
  // the web folder only has to be readable.
  fs::create_directories(dir_.Path() + "/log");
  fs::create_directories(dir_.Path() + "/web");
  ::chmod((dir_.Path() + "/log").c_str(), 0777);
  ::chmod((dir_.Path() + "/web").c_str(), 0755);
}

// Sources are killed at once, then the server is stopped; a server that never started has nothing
// to stop.
IcecastServer::~IcecastServer() {
  for (auto& [mount, source] : sources_)
    if (source.process) source.process->Kill();
  if (server_) server_->Stop();
}

// mount is appended as given, so it must start with "/"; the same form serves admin paths.
std::string IcecastServer::URL(const std::string& mount) const {
  return "http://127.0.0.1:" + std::to_string(port_) + mount;
}

std::string IcecastServer::WebRootFile(const std::string& name) const {
  return dir_.Path() + "/web/" + name;
}

void IcecastServer::Start() {
  // A running server is left alone, so repeated calls never start a second one.
  if (server_ && server_->Running()) return;
  // The port is chosen only on the first start; a restart reuses it so URLs handed out earlier
  // still work.
  if (port_ == 0) port_ = FreeLoopbackPort();
  const std::string& d = dir_.Path();
  std::string config = d + "/icecast.xml";
  WriteTextFile(config,
                "<icecast>\n"
                "  <location>loopback</location>\n"
                "  <admin>zelborfm@localhost</admin>\n"
                "  <limits>\n"
                "    <clients>100</clients><sources>10</sources>\n"
                "    <queue-size>524288</queue-size><client-timeout>30</client-timeout>\n"
                "    <header-timeout>15</header-timeout><source-timeout>10</source-timeout>\n"
                "    <burst-on-connect>1</burst-on-connect><burst-size>65535</burst-size>\n"
                "  </limits>\n"
                "  <authentication>\n"
                "    <source-password>" +
                    password_ +
                    "</source-password>\n"
                    "    <relay-password>" +
                    password_ +
                    "</relay-password>\n"
                    "    <admin-user>admin</admin-user><admin-password>" +
                    password_ +
                    "</admin-password>\n"
                    "  </authentication>\n"
                    "  <hostname>127.0.0.1</hostname>\n"
                    "  <listen-socket><port>" +
                    std::to_string(port_) +
                    "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
                    "  <fileserve>1</fileserve>\n"
                    "  <paths>\n"
                    "    <basedir>" +
                    d + "</basedir><logdir>" + d +
                    "/log</logdir>\n"
                    "    <webroot>" +
                    d +
                    "/web</webroot>\n"
                    "    <adminroot>/usr/share/icecast2/admin</adminroot>\n"
                    "  </paths>\n"
                    "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>\n"
                    "    <loglevel>3</loglevel></logging>\n"
                    "  <security><chroot>0</chroot></security>\n"
                    "</icecast>\n");
  ::chmod(config.c_str(), 0644);
  // The server runs as kServerUser, with its own output in icecast.out, which Log reads.
  server_ = std::make_unique<ServerProcess>();
  server_->Start({kIcecast, "-c", config}, {d + "/icecast.out", kServerUser, {}});
  // A port that never opens means the server failed; it is killed and the error carries the log
  // tails.
  if (!WaitForPort("127.0.0.1", port_)) {
    server_->Kill();
    throw std::runtime_error("Icecast did not start on port " + std::to_string(port_) + ": " +
                             Log());
  }
  // Entries whose process survived a Stop are launched again against the new server; entries
  // without a process are skipped.
  for (auto& [mount, source] : sources_)
    if (source.process) LaunchSource(mount, source);
}

void IcecastServer::Stop(bool abrupt) {
  // Sources are ended too, and started again with the server.
  for (auto& [mount, source] : sources_)
    if (source.process) source.process->Kill();
  // abrupt allows no wait at all, like a crash; a normal stop allows 5 seconds.
  if (server_) server_->Stop(abrupt ? std::chrono::milliseconds(0) : std::chrono::seconds(5));
}

bool IcecastServer::Running() { return server_ && server_->Running(); }

void IcecastServer::StartSource(const std::string& mount, const std::string& file,
                                AudioFormat format) {
  // AAC is rejected before any state changes, so sources_ gets no entry for it.
  if (format == AudioFormat::kAac)
    throw std::invalid_argument("ezstream sends MP3 and Ogg only; serve AAC as a file");
  // operator[] creates the entry for a new mount; for an existing one the old ezstream is killed
  // before its file and format are replaced.
  Source& source = sources_[mount];
  if (source.process) source.process->Kill();
  source.file = file;
  source.format = format;
  LaunchSource(mount, source);
}

void IcecastServer::LaunchSource(const std::string& mount, Source& source) {
  std::string name = SafeName(mount);
  // One config per mount, named through SafeName, so several sources can run side by side.
  std::string config = dir_.Path() + "/ezstream" + name + ".xml";
  // Vorbis and Opus both go out as the Ogg container.
  const char* container = source.format == AudioFormat::kMp3 ? "MP3" : "Ogg";
  WriteTextFile(config,
                "<ezstream>\n"
                "  <servers><server><hostname>127.0.0.1</hostname><port>" +
                    std::to_string(port_) + "</port><password>" + password_ +
                    "</password><tls>None</tls></server></servers>\n"
                    "  <streams><stream><mountpoint>" +
                    mount + "</mountpoint><format>" + container +
                    "</format><stream_name>ZelborFM test tone</stream_name>" +
                    "</stream></streams>\n"
                    "  <intakes><intake><type>file</type><filename>" +
                    source.file +
                    "</filename><stream_once>No</stream_once></intake></intakes>\n"
                    "</ezstream>\n");
  ::chmod(config.c_str(), 0600);  // it holds the source password
  // A fresh process object replaces any old one; its output goes to the per-mount log that Log
  // reads.
  source.process = std::make_unique<ServerProcess>();
  source.process->Start({"ezstream", "-c", config}, {SourceLog(mount), {}, {}});
}

// Unknown mounts are ignored; the entry is erased afterwards, so a later server restart does not
// bring this source back.
void IcecastServer::StopSource(const std::string& mount, bool abrupt) {
  auto it = sources_.find(mount);
  if (it == sources_.end()) return;
  if (it->second.process)
    it->second.process->Stop(abrupt ? std::chrono::milliseconds(0) : std::chrono::seconds(3));
  sources_.erase(it);
}

bool IcecastServer::SetTitle(const std::string& mount, const std::string& title) {
  // Title and mount are percent-encoded as query values, so spaces, '&' and '/' survive: "/a b"
  // becomes "%2Fa%20b".
  const QByteArray song = QUrl::toPercentEncoding(QString::fromStdString(title));
  const QByteArray where = QUrl::toPercentEncoding(QString::fromStdString(mount));
  const std::string url = URL("/admin/metadata") + "?mode=updinfo&mount=" + where.toStdString() +
                          "&song=" + song.toStdString();
  // curl -f turns an HTTP error status into a nonzero exit, so a refused update returns false; it
  // logs in as the source user with password_.
  return RunProgram({"curl", "-s", "-f", "-o", "/dev/null", "-u", "source:" + password_, url}) == 0;
}

int IcecastServer::StatusOf(const std::string& mount) const {
  // Only the status line is read before the socket is closed, so a live mount's endless audio body
  // is never consumed.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  // Any failure on the way, from the socket to a garbled reply, leaves status at 0.
  int status = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string request = "GET " + mount + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      std::string line;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      // Reads until a newline arrives, 256 bytes pile up, the peer closes or 3 seconds pass; each
      // poll waits at most 200 ms so the deadline keeps being checked.
      while (line.find('\n') == std::string::npos && line.size() < 256 &&
             std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buffer[256];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        line.append(buffer, static_cast<size_t>(n));
      }
      // "HTTP/1.0 200 OK"
      auto space = line.find(' ');
      // The code is the three characters after the first space: with the space at index 8,
      // substr(9, 3) yields "200"; a line too short for them gives 0.
      if (space != std::string::npos && line.size() >= space + 4)
        status = std::atoi(line.substr(space + 1, 3).c_str());
    }
  }
  ::close(fd);
  return status;
}

// The status is probed before the deadline is checked, so even a zero limit gets one probe; probes
// are 100 ms apart, and each may itself take up to about 3 seconds.
bool IcecastServer::WaitForMount(const std::string& mount, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (StatusOf(mount) == 200) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string IcecastServer::SourceLog(const std::string& mount) const {
  // Uses the same SafeName as the config, so each mount's log sits beside its config.
  return dir_.Path() + "/ezstream" + SafeName(mount) + ".log";
}

std::string IcecastServer::Log() const {
  // icecast.out and each source log are cut to their last 1000 characters, error.log to the
  // default 3000.
  std::string text = "icecast: " + Tail(ReadTextFile(dir_.Path() + "/icecast.out"), 1000) +
                     "\nerror.log: " + Tail(ReadTextFile(dir_.Path() + "/log/error.log"));
  for (const auto& [mount, source] : sources_)
    text += "\nezstream " + mount + ": " + Tail(ReadTextFile(SourceLog(mount)), 1000);
  return text;
}

IcecastStation::IcecastStation(AudioFormat format, const std::string& mount, int seconds)
    : mount_(mount) {
  // The tone file goes into the server's own folder, with the extension ezstream needs to pick the
  // format.
  file_ = server_.Dir() + "/tone." + FileExtension(format);
  WriteToneFile(file_, format, seconds);
  server_.Start();
  server_.StartSource(mount_, file_, format);
  // If the mount does not answer 200 within WaitForMount's default 15 seconds, construction throws
  // with the logs, and the already built server_ is destroyed, killing its source and stopping the
  // server.
  if (!server_.WaitForMount(mount_))
    throw std::runtime_error("the station's mount did not come up: " + server_.Log());
}

}  // namespace zelborfm::testing
