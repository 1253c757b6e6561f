#include "media/stream_player.h"

#include <gst/gst.h>

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "base/exception_report.h"
#include "base/liveness.h"
#include "net/qt_callback.h"

namespace zelborfm {

namespace {

// playbin's GstPlayFlags are not in a public header.
constexpr guint kPlayFlagAudio = 1u << 1;
constexpr guint kPlayFlagSoftVolume = 1u << 4;

// Seconds without data before the HTTP source gives up; a station that goes
// quiet is then reopened like one that closed.
constexpr guint kSourceTimeoutSeconds = 10;

// What a station's stream may load. libav (gstreamer1.0-libav) is one plugin
// that links libavcodec, libavfilter, libavformat and, through them, x264,
// x265, the flite voices, libplacebo, librsvg and more: loading it costs some
// 35 MiB of resident memory, more than the rest of the player together. A
// station's MP3, AAC, Vorbis and Opus have small decoders of their own, so
// libav stays out unless a stream needs it:
// - Decoders: mpg123audiodec and faad are ranked above libav's, which would
//   otherwise win (avdec_mp3 by name at the same rank as mpg123audiodec,
//   avdec_aac by a higher rank than faad). libav keeps its ranks, so a codec
//   only it decodes still plays, and so does AAC without faad installed.
//   vorbisdec and opusdec already outrank libav's.
// - Typefinders: GStreamer calls every typefinder on a stream whose first
//   bytes are not conclusive, as an ICY stream joined mid-frame is, and
//   calling one of libav's loads libav whole. Its typefinders recognise
//   game, archive and studio containers that radio stations do not send, so
//   they are taken out of this process's registry. Once libav is loaded for
//   a decoder, its plugin registers them again.
constexpr const char* kPreferredDecoders[] = {"mpg123audiodec", "faad"};
constexpr guint kPreferredDecoderRank = GST_RANK_PRIMARY + 1;

// A rank the user set through GST_PLUGIN_FEATURE_RANK stays as set.
bool RankSetByUser(const char* feature) {
  const char* setting = std::getenv("GST_PLUGIN_FEATURE_RANK");
  return setting && std::strstr(setting, feature) != nullptr;
}

// Reads and changes the registry only: no plugin is loaded here.
void KeepLibavForWhatNeedsIt() {
  GstRegistry* registry = gst_registry_get();
  for (const char* name : kPreferredDecoders) {
    if (RankSetByUser(name)) continue;
    GstPluginFeature* feature = gst_registry_lookup_feature(registry, name);
    if (!feature) continue;
    if (gst_plugin_feature_get_rank(feature) < kPreferredDecoderRank)
      gst_plugin_feature_set_rank(feature, kPreferredDecoderRank);
    gst_object_unref(feature);
  }
  GstPlugin* libav = gst_registry_find_plugin(registry, "libav");
  if (!libav) return;
  const bool loaded = gst_plugin_is_loaded(libav);
  gst_object_unref(libav);
  if (loaded) return;
  GList* features = gst_registry_get_feature_list_by_plugin(registry, "libav");
  for (GList* item = features; item; item = item->next) {
    auto* feature = static_cast<GstPluginFeature*>(item->data);
    if (GST_IS_TYPE_FIND_FACTORY(feature)) gst_registry_remove_feature(registry, feature);
  }
  gst_plugin_feature_list_free(features);
}

void InitGStreamerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    KeepLibavForWhatNeedsIt();
  });
}

// Words from GStreamer (error texts, element names) on one line.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

// The title in a tag list, with the artist put before it when the station
// sends the two apart (Vorbis and Opus comments do; ICY sends one text).
bool TitleFromTags(const GstTagList* tags, std::string& title) {
  gchar* name = nullptr;
  if (!gst_tag_list_get_string(tags, GST_TAG_TITLE, &name) || !name) return false;
  std::string text = name;
  g_free(name);
  gchar* artist = nullptr;
  if (gst_tag_list_get_string(tags, GST_TAG_ARTIST, &artist) && artist) {
    if (*artist && text.find(" - ") == std::string::npos) text = std::string(artist) + " - " + text;
    g_free(artist);
  }
  title = CleanStreamTitle(text);
  return true;
}

// A missing decoder for text (an HTML page or a playlist where the audio
// should be): the station's address is wrong, not the installation.
bool IsTextDecoder(const GstStructure* missing) {
  const gchar* type = gst_structure_get_string(missing, "type");
  if (!type || std::string_view(type) != "decoder") return false;
  const GValue* detail = gst_structure_get_value(missing, "detail");
  if (!detail || !GST_VALUE_HOLDS_CAPS(detail)) return false;
  const GstCaps* caps = gst_value_get_caps(detail);
  if (!caps || gst_caps_get_size(caps) == 0) return false;
  return std::string_view(gst_structure_get_name(gst_caps_get_structure(caps, 0)))
      .starts_with("text/");
}

struct MessageUnref {
  void operator()(GstMessage* message) const { gst_message_unref(message); }
};
using MessagePtr = std::shared_ptr<GstMessage>;

bool HasProperty(GObject* object, const char* name) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) != nullptr;
}

// Configures the HTTP source each time playbin makes one. Runs on whichever
// thread plays the state change, so it touches nothing but the source.
void OnSourceSetup(GstElement* /*playbin*/, GstElement* source, gpointer /*data*/) {
  GObject* object = G_OBJECT(source);
  if (HasProperty(object, "user-agent")) g_object_set(object, "user-agent", "ZelborFM", nullptr);
  if (HasProperty(object, "timeout"))
    g_object_set(object, "timeout", kSourceTimeoutSeconds, nullptr);
  // Our own reconnect with its backoff is the only retrying, so a failing
  // server is not hammered by the source's immediate retries.
  if (HasProperty(object, "retries")) g_object_set(object, "retries", 0, nullptr);
}

}  // namespace

std::string CleanStreamTitle(std::string_view raw) {
  // Only what fits is looked at: a station cannot make us copy more.
  raw = raw.substr(0, kMaxTitleBytes * 4);
  gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  std::string text = valid;
  g_free(valid);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  if (text.size() > kMaxTitleBytes) {
    size_t cut = kMaxTitleBytes;
    // Back to the start of a character, so the text stays valid UTF-8.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

struct StreamPlayer::Impl {
  // Shared with the bus sync handler, which runs on GStreamer's threads. The
  // mutex keeps a message from being posted to a receiver that is going away.
  struct BusBridge {
    std::mutex mutex;
    Impl* impl = nullptr;
    QObject* receiver = nullptr;
    GstElement* playbin = nullptr;
    std::atomic<uint64_t> generation{0};
    Liveness::Watch alive;  // set once, before the handler is installed
  };

  explicit Impl(StreamPlayer& owner, std::string sink)
      : self(owner), sinkDescription(std::move(sink)) {
    if (sinkDescription.empty()) {
      if (const char* env = std::getenv("ZELBORFM_AUDIO_SINK")) sinkDescription = env;
    }
    receiver.reset(new QObject);
    retryTimer = new QTimer(receiver.get());
    retryTimer->setSingleShot(true);
    retryTimer->setTimerType(Qt::PreciseTimer);  // a coarse one may fire 5% early
    QObject::connect(retryTimer, &QTimer::timeout, receiver.get(),
                     [this] { Dispatch(alive.Watcher(), [this] { OnRetryTimer(); }); });
  }

  ~Impl() {
    retryTimer->stop();
    alive.End();
    if (playbin) {
      gst_element_set_state(playbin, GST_STATE_NULL);
      {
        std::lock_guard<std::mutex> lock(bridge->mutex);
        bridge->impl = nullptr;
        bridge->receiver = nullptr;
      }
      GstBus* bus = gst_element_get_bus(playbin);
      gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);  // frees the bridge
      gst_object_unref(bus);
      gst_object_unref(playbin);
    }
    // Deleting the receiver (as the member goes) drops the messages still
    // queued for it; inside a callback it goes later, and what it still
    // receives finds the player gone.
  }

  StreamPlayer& self;
  std::string sinkDescription;
  std::string url;
  std::unique_ptr<QObject, internal::QObjectDeleter> receiver;
  QTimer* retryTimer = nullptr;
  GstElement* playbin = nullptr;
  BusBridge* bridge = nullptr;  // owned by the bus's sync handler

  bool wanted = false;
  bool looping = false;
  bool buffering = false;
  GstState desiredState = GST_STATE_NULL;  // what playbin was last asked for
  int64_t volume = kFullVolume;
  State state = State::kStopped;
  int64_t reconnectCount = 0;
  uint64_t generation = 0;  // bumped whenever the pipeline is torn down
  ReconnectTiming timing;
  int nextDelayMs = 0;
  bool reachedPlaying = false;
  std::chrono::steady_clock::time_point playingSince;
  int currentDelayMs = 0;      // the wait of the current reconnect
  std::string title;           // the station's current title
  std::string missingElement;  // what GStreamer said it lacks, in words
  bool sentText = false;       // the server sent a page, not audio
  int httpStatus = -1;         // of the last HTTP answer; 0: no connection
  // Lets a step notice that a callback destroyed the player.
  Liveness alive;

  // Runs work that the event loop delivered, unless the player is gone.
  template <typename F>
  static void Dispatch(const Liveness::Watch& token, F&& fn) {
    if (token.Alive()) internal::RunQtCallback(std::forward<F>(fn));
  }

  // Returns false when the callback destroyed the player.
  bool NotifyState() {
    const Liveness::Watch token = alive.Watcher();
    if (auto callback = self.StateChanged) CallGuarded([&] { callback(state); });
    return token.Alive();
  }
  bool NotifyError(const std::string& message) {
    const Liveness::Watch token = alive.Watcher();
    if (auto callback = self.ErrorOccurred) CallGuarded([&] { callback(message); });
    return token.Alive();
  }
  bool SetTitle(const std::string& next) {
    if (title == next) return true;
    title = next;
    const Liveness::Watch token = alive.Watcher();
    if (auto callback = self.TitleChanged) CallGuarded([&] { callback(title); });
    return token.Alive();
  }
  bool SetState(State next) {
    if (state == next) return true;
    state = next;
    return NotifyState();
  }

  // Builds playbin on first use. A sink that cannot be built is reported
  // through sinkError and the default output used instead.
  bool EnsurePipeline(std::string& sinkError) {
    if (playbin) return true;
    playbin = gst_element_factory_make("playbin", nullptr);
    if (!playbin) return false;
    gst_object_ref_sink(playbin);
    // Audio only: with video and text on, an Icecast MP3 stream never prerolls
    // ("Have text pad but no video pad").
    g_object_set(playbin, "flags", kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
    g_signal_connect(playbin, "source-setup", G_CALLBACK(OnSourceSetup), nullptr);

    bridge = new BusBridge;
    bridge->impl = this;
    bridge->receiver = receiver.get();
    bridge->playbin = playbin;
    bridge->alive = alive.Watcher();
    bridge->generation.store(generation);
    GstBus* bus = gst_element_get_bus(playbin);
    gst_bus_set_sync_handler(bus, &Impl::OnBusSync, bridge,
                             [](gpointer data) { delete static_cast<BusBridge*>(data); });
    gst_object_unref(bus);

    ApplyVolume();
    const std::string& description = sinkDescription;
    if (!description.empty()) {
      GError* error = nullptr;
      GstElement* sink = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
      if (sink && !error) {
        g_object_set(playbin, "audio-sink", sink, nullptr);  // playbin sinks the floating ref
      } else {
        sinkError = "the audio output \"" + description + "\" cannot be used (" +
                    OneLine(error ? error->message : "unknown error") +
                    "); playing on the default output";
        if (sink) gst_object_unref(sink);
        if (error) g_error_free(error);
      }
    }
    // Without an audio-sink playbin picks autoaudiosink itself.
    return true;
  }

  // The slider's position is heard as loudness, which grows with the cube of
  // the amplitude (GStreamer's cubic volume scale); playbin takes amplitude.
  void ApplyVolume() {
    if (!playbin) return;
    const double cubic = static_cast<double>(volume) / static_cast<double>(kFullVolume);
    g_object_set(playbin, "volume", cubic * cubic * cubic, nullptr);
  }

  // Called on GStreamer's threads. Only the messages we act on travel to the
  // GUI thread; all are dropped here so the bus never queues them. Dropping
  // hands us the bus's reference to the message, released with `held`.
  static GstBusSyncReply OnBusSync(GstBus* /*bus*/, GstMessage* message, gpointer data) {
    MessagePtr held(message, MessageUnref());
    auto* bridge = static_cast<BusBridge*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_ERROR:
      case GST_MESSAGE_EOS:
      case GST_MESSAGE_BUFFERING:
      case GST_MESSAGE_CLOCK_LOST:
        break;
      case GST_MESSAGE_TAG: {
        // Most tag lists carry bit rates and codecs; only titles travel on.
        GstTagList* tags = nullptr;
        gst_message_parse_tag(message, &tags);
        const bool hasTitle = tags && gst_tag_list_get_tag_size(tags, GST_TAG_TITLE) > 0;
        if (tags) gst_tag_list_unref(tags);
        if (!hasTitle) return GST_BUS_DROP;
        break;
      }
      case GST_MESSAGE_ELEMENT:
        if (!gst_message_has_name(message, "missing-plugin") &&
            !gst_message_has_name(message, "http-headers"))
          return GST_BUS_DROP;
        break;
      case GST_MESSAGE_STATE_CHANGED:
        if (GST_MESSAGE_SRC(message) != GST_OBJECT(bridge->playbin)) return GST_BUS_DROP;
        break;
      default:
        return GST_BUS_DROP;
    }
    std::lock_guard<std::mutex> lock(bridge->mutex);
    if (!bridge->impl) return GST_BUS_DROP;
    Impl* impl = bridge->impl;
    uint64_t generation = bridge->generation.load();
    QMetaObject::invokeMethod(
        bridge->receiver,
        [impl, held, generation, token = bridge->alive] {
          Dispatch(token, [&] { impl->OnMessage(held.get(), generation); });
        },
        Qt::QueuedConnection);
    return GST_BUS_DROP;
  }

  // Asks playbin for a state. While it is still on its way to an earlier one
  // the request waits until it arrives: a request in the middle can make
  // playbin drop the last step of its own change, which its other thread
  // was about to take, and the stream then stays paused for good.
  void RequestState(GstState next) {
    desiredState = next;
    ApplyDesiredState();
  }

  // Called again whenever playbin reports a new state.
  void ApplyDesiredState() {
    if (!playbin) return;
    GST_OBJECT_LOCK(playbin);
    const GstState current = GST_STATE(playbin);
    const GstState pending = GST_STATE_PENDING(playbin);
    GST_OBJECT_UNLOCK(playbin);
    if (pending == GST_STATE_VOID_PENDING && current != desiredState)
      gst_element_set_state(playbin, desiredState);
  }

  // Tears the pipeline down at once. Messages of the old run still queued
  // carry the old generation and are ignored.
  void Teardown() {
    retryTimer->stop();
    desiredState = GST_STATE_NULL;
    if (playbin) gst_element_set_state(playbin, GST_STATE_NULL);
    ++generation;
    if (bridge) bridge->generation.store(generation);
    buffering = false;
    reachedPlaying = false;
    missingElement.clear();
    sentText = false;
    httpStatus = -1;
  }

  void StartAttempt() {
    std::string sinkError;
    if (!EnsurePipeline(sinkError)) {
      wanted = false;
      if (!SetState(State::kStopped)) return;
      NotifyError("cannot play " + url +
                  ": GStreamer's element playbin is missing; install gstreamer1.0-plugins-base");
      return;
    }
    buffering = false;
    reachedPlaying = false;
    g_object_set(playbin, "uri", url.c_str(), nullptr);
    uint64_t attempt = generation;
    // The pipeline first prerolls in PAUSED; ApplyDesiredState takes it on to
    // PLAYING once it is there, unless the buffer has begun to fill by then.
    // Asked for PLAYING at once, playbin would reach it and be paused for
    // buffering a moment later, just after its sink took its first buffer.
    // Now and then that pause completed without the sink prerolling again:
    // the sink went on taking buffers while paused, the buffer never filled,
    // and the stream stayed silent and "connecting" for good.
    desiredState = GST_STATE_PLAYING;
    // Asynchronous: the network work happens on GStreamer's threads.
    if (gst_element_set_state(playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
      // Usually an error message follows; handle it from the loop either way,
      // never inside the caller's Play.
      QMetaObject::invokeMethod(
          receiver.get(),
          [this, attempt, token = alive.Watcher()] {
            Dispatch(token, [&] {
              if (attempt == generation && wanted) Fail("cannot open the stream " + url, true);
            });
          },
          Qt::QueuedConnection);
    }
    if (!SetState(State::kConnecting)) return;
    if (!sinkError.empty()) NotifyError(sinkError);
  }

  // The stream failed or ended while it was wanted.
  void Fail(const std::string& message, bool isError) {
    auto now = std::chrono::steady_clock::now();
    bool playedWell =
        reachedPlaying && now - playingSince >= std::chrono::milliseconds(timing.resetAfterMs);
    Teardown();
    uint64_t failed = generation;
    if (isError && !NotifyError(message)) return;
    // The error callback may have stopped or restarted playback.
    if (!wanted || generation != failed) return;
    if (!looping) {
      wanted = false;
      SetState(State::kStopped);
      return;
    }
    if (playedWell) nextDelayMs = timing.firstDelayMs;
    int delay = nextDelayMs;
    currentDelayMs = delay;
    nextDelayMs = std::min(timing.maxDelayMs, std::max(1, nextDelayMs) * 2);
    retryTimer->start(delay);
    SetState(State::kWaitingToReconnect);
  }

  // A failure that waiting cannot mend: playback ends as if stopped.
  void GiveUp(const std::string& message) {
    Teardown();
    wanted = false;
    if (!SetState(State::kStopped)) return;
    NotifyError(message);
  }

  void OnRetryTimer() {
    if (!wanted) return;
    ++reconnectCount;
    StartAttempt();
  }

  void OnMessage(GstMessage* message, uint64_t messageGeneration) {
    if (messageGeneration != generation || !wanted) return;
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        std::string text = OneLine(error && error->message ? error->message : "Playback failed");
        // A station that sends a web page ("resting") instead of audio may
        // send audio again later; only a missing audio element is for good.
        const bool missing =
            !sentText &&
            (!missingElement.empty() ||
             (error &&
              (g_error_matches(error, GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN) ||
               g_error_matches(error, GST_STREAM_ERROR, GST_STREAM_ERROR_CODEC_NOT_FOUND))));
        const bool generic =
            error && g_error_matches(error, GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED);
        if (error) g_error_free(error);
        g_free(debug);
        if (missing) {
          // Reopening cannot bring back an element that is not installed.
          GiveUp("cannot play " + url + ": GStreamer's " +
                 (missingElement.empty() ? std::string("element for it") : missingElement) +
                 " is missing; install the GStreamer plugins that hold it");
          break;
        }
        // The HTTP source says only "Internal data stream error" when it
        // cannot connect or gets an error status; its headers tell which.
        if (generic && httpStatus == 0)
          text = "cannot connect to the server";
        else if (generic && httpStatus >= 300)
          text = "the server answered with status " + std::to_string(httpStatus);
        else if (sentText)
          text = "the server sent text, not audio";
        Fail("the stream " + url + " failed: " + text, true);
        break;
      }
      case GST_MESSAGE_ELEMENT: {
        if (gst_message_has_name(message, "http-headers")) {
          guint code = 0;
          if (gst_structure_get_uint(gst_message_get_structure(message), "http-status-code", &code))
            httpStatus = static_cast<int>(std::min<guint>(code, 999));
          break;
        }
        // A missing plugin, as the element that missed it describes it.
        const GstStructure* missing = gst_message_get_structure(message);
        if (IsTextDecoder(missing)) sentText = true;
        const gchar* description = gst_structure_get_string(missing, "name");
        if (!description) description = gst_structure_get_string(missing, "type");
        if (description && missingElement.empty()) missingElement = OneLine(description);
        break;
      }
      case GST_MESSAGE_TAG: {
        GstTagList* tags = nullptr;
        gst_message_parse_tag(message, &tags);
        std::string text;
        const bool found = tags && TitleFromTags(tags, text);
        if (tags) gst_tag_list_unref(tags);
        if (found) SetTitle(text);
        break;
      }
      case GST_MESSAGE_EOS:
        // A live station has no end: the server closed the stream.
        Fail("The stream ended (" + url + ")", false);
        break;
      case GST_MESSAGE_STATE_CHANGED: {
        GstState oldState, newState, pending;
        gst_message_parse_state_changed(message, &oldState, &newState, &pending);
        ApplyDesiredState();
        if (newState == GST_STATE_PLAYING) {
          if (!reachedPlaying) {
            reachedPlaying = true;
            playingSince = std::chrono::steady_clock::now();
          }
          SetState(State::kPlaying);
        } else if (oldState == GST_STATE_PLAYING && newState == GST_STATE_PAUSED) {
          SetState(State::kConnecting);  // paused to refill its buffer
        }
        break;
      }
      case GST_MESSAGE_BUFFERING: {
        // Network streams pause while the buffer refills instead of stuttering.
        gint percent = 0;
        gst_message_parse_buffering(message, &percent);
        if (percent < 100 && !buffering) {
          buffering = true;
          RequestState(GST_STATE_PAUSED);
        } else if (percent >= 100 && buffering) {
          buffering = false;
          RequestState(GST_STATE_PLAYING);
        }
        break;
      }
      case GST_MESSAGE_CLOCK_LOST:
        // The clock's provider went away; a pause and play selects a new one.
        if (!buffering) {
          RequestState(GST_STATE_PAUSED);
          RequestState(GST_STATE_PLAYING);
        }
        break;
      default:
        break;
    }
  }
};

StreamPlayer::StreamPlayer(std::string sinkDescription) {
  InitGStreamerOnce();
  impl_ = std::make_unique<Impl>(*this, std::move(sinkDescription));
}

StreamPlayer::~StreamPlayer() = default;

void StreamPlayer::SetURL(const std::string& url) { impl_->url = url; }

const std::string& StreamPlayer::URL() const { return impl_->url; }

void StreamPlayer::Play() {
  Impl& d = *impl_;
  d.Teardown();
  d.reconnectCount = 0;
  d.nextDelayMs = d.timing.firstDelayMs;
  if (!d.SetTitle({})) return;  // the old station's title is gone
  if (d.url.empty()) {
    d.wanted = false;
    if (!d.SetState(State::kStopped)) return;
    d.NotifyError("no stream address to play");
    return;
  }
  d.wanted = true;
  d.StartAttempt();
}

void StreamPlayer::Stop() {
  Impl& d = *impl_;
  d.wanted = false;
  d.Teardown();
  if (!d.SetState(State::kStopped)) return;
  d.SetTitle({});
}

bool StreamPlayer::Playing() const { return impl_->wanted; }

void StreamPlayer::SetVolume(int64_t volume) {
  impl_->volume = std::clamp<int64_t>(volume, 0, kFullVolume);
  impl_->ApplyVolume();
}

int64_t StreamPlayer::Volume() const { return impl_->volume; }

void StreamPlayer::SetLooping(bool looping) { impl_->looping = looping; }

bool StreamPlayer::Looping() const { return impl_->looping; }

StreamPlayer::State StreamPlayer::CurrentState() const { return impl_->state; }

int64_t StreamPlayer::ReconnectCount() const { return impl_->reconnectCount; }

int StreamPlayer::ReconnectDelayMs() const { return impl_->currentDelayMs; }

const std::string& StreamPlayer::Title() const { return impl_->title; }

void StreamPlayer::SetReconnectTiming(const ReconnectTiming& timing) {
  ReconnectTiming t = timing;
  t.firstDelayMs = std::max(1, t.firstDelayMs);
  t.maxDelayMs = std::max(t.firstDelayMs, t.maxDelayMs);
  t.resetAfterMs = std::max(0, t.resetAfterMs);
  impl_->timing = t;
  impl_->nextDelayMs = std::clamp(impl_->nextDelayMs, t.firstDelayMs, t.maxDelayMs);
}

StreamPlayer::ReconnectTiming StreamPlayer::GetReconnectTiming() const { return impl_->timing; }

}  // namespace zelborfm
