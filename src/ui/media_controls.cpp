/*
 * Publishes the player on the D-Bus session bus under the MPRIS root and player interfaces, so the
 * desktop's media controls can read and drive it. A hub object, parented to the window's widget,
 * caches playback status, volume and metadata taken from the window's PushButton1, Slider1 and
 * player title, and sends PropertiesChanged whenever a recheck finds one of them different from
 * what was last sent. Rechecks run when PushButton1's enabled state changes, when the slider moves
 * and when the title changes. Two adaptors answer properties from the hub's cached fields and pass
 * commands to the hub, which acts only through the window's buttons and slider.
 * PublishMediaControls registers the object path before the service name and unregisters the path
 * when the hub is destroyed.
 */
#include "ui/media_controls.h"

#include <unistd.h>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QEvent>
#include <QPointer>
#include <QSlider>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <memory>

#include "base/exception_report.h"
#include "gui/movie_player.h"
#include "ui/window1.h"

namespace zelborfm {

namespace {

constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// The trackid sent while the player has no title.
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// The object at kMprisObjectPath, a child of the window's widget: it goes
// with the window. It reaches the window only through its buttons and slider.
class MprisHub : public QObject {
 public:
  // The cached fields are seeded before any hook is installed, so the first Update reports only
  // real changes; with no open window, VolumeNow leaves volume_ at its initial 1.0.
  MprisHub(Window1& window, QDBusConnection bus)
      : QObject(window.Widget()), window_(window.weak_from_this()), bus_(std::move(bus)) {
    status_ = StatusNow();
    volume_ = VolumeNow();
    metadata_ = MetadataNow();
    // EnabledChange events of this button reach eventFilter, which is how a change of playback
    // status is noticed.
    window.PushButton1()->Widget()->installEventFilter(this);
    QObject::connect(window.Slider1()->Bar(), &QSlider::valueChanged, this,
                     [this] { CallGuarded([this] { Update(); }); });
    // Assigning replaces any handler already set on TitleChanged; the QPointer turns a call after
    // the hub is deleted into nothing.
    window.MoviePlayer1()->TitleChanged = [hub = QPointer<MprisHub>(this)](MoviePlayer&) {
      if (hub) hub->Update();
    };
  }

  // Nil once the window is gone or closed.
  Ref<Window1> Win() const {
    // window_ holds a Window; the cast yields null when it has expired or is not a Window1, and a
    // closed window counts as none.
    auto window = std::dynamic_pointer_cast<Window1>(window_.lock());
    if (!window || !window->IsOpen()) return nullptr;
    return Ref<Window1>(window);
  }

  // The window's state: "Stop" is enabled exactly while it plays.
  QString StatusNow() const {
    Ref<Window1> w = Win();
    return w && w->PushButton1()->Enabled() ? QStringLiteral("Playing") : QStringLiteral("Stopped");
  }
  double VolumeNow() const {
    Ref<Window1> w = Win();
    if (!w) return volume_;
    const auto slider = w->Slider1();
    // Volume is the slider's position as a fraction of its range: minimum 0, maximum 100 and value
    // 25 give 0.25; an empty or inverted range gives 0.
    const int64_t range = slider->Maximum() - slider->Minimum();
    return range <= 0 ? 0.0
                      : static_cast<double>(slider->Value() - slider->Minimum()) /
                            static_cast<double>(range);
  }
  QVariantMap MetadataNow() {
    Ref<Window1> w = Win();
    const std::string title = w ? w->MoviePlayer1()->Title() : std::string();
    QVariantMap map;
    if (title.empty()) {
      map["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath(kNoTrack));
      return map;
    }
    // A new title gets the next track number, so clients see a new trackid: titles A, A, B give
    // ids 1, 1, 2. An empty title leaves lastTitle_ as is, so A returning after silence keeps id
    // 1.
    if (title != lastTitle_) {
      lastTitle_ = title;
      ++track_;
    }
    map["mpris:trackid"] =
        QVariant::fromValue(QDBusObjectPath(QString("/org/zelborfm/track/%1").arg(track_)));
    const QString text = QString::fromStdString(title);
    // ICY carries one text; by custom it reads "Artist - Title".
    const qsizetype dash = text.indexOf(QStringLiteral(" - "));
    // dash > 0 needs a non-empty artist part and dash + 3 < size a non-empty title part: "Band -
    // Song" splits into artist Band and title Song, while " - Song" or "Band - " is kept whole as
    // the title.
    if (dash > 0 && dash + 3 < text.size()) {
      map["xesam:artist"] = QStringList{text.left(dash).trimmed()};
      map["xesam:title"] = text.mid(dash + 3).trimmed();
    } else {
      map["xesam:title"] = text;
    }
    return map;
  }

  // Compares with what the desktop was last told, and tells it what changed.
  void Update() {
    QVariantMap changed;
    const QString status = StatusNow();
    // Each comparison also stores the new value, so the adaptors' properties read what the last
    // signal carried.
    if (status != status_) changed["PlaybackStatus"] = status_ = status;
    const double volume = VolumeNow();
    if (volume != volume_) changed["Volume"] = volume_ = volume;
    const QVariantMap metadata = MetadataNow();
    if (metadata != metadata_) changed["Metadata"] = metadata_ = metadata;
    if (changed.isEmpty()) return;
    // The signal carries the interface name, the map of changed properties and an empty list of
    // invalidated ones.
    QDBusMessage signal = QDBusMessage::createSignal(
        kMprisObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    signal << QString(kPlayerInterface) << changed << QStringList();
    bus_.send(signal);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::EnabledChange) CallGuarded([this] { Update(); });
    // The event is passed on, so the button still handles it as usual.
    return QObject::eventFilter(watched, event);
  }

  // The window's own handlers, through its buttons: a disabled button does nothing.
  void Push(bool play) {
    CallGuarded([&] {
      // play picks PushButton2, otherwise PushButton1; once the window is closed nothing is
      // pushed.
      if (Ref<Window1> w = Win()) (play ? w->PushButton2() : w->PushButton1())->Push();
    });
  }
  void SetVolume(double volume) {
    if (!std::isfinite(volume)) return;  // a client's nonsense changes nothing
    volume = std::clamp(volume, 0.0, 1.0);
    CallGuarded([&] {
      Ref<Window1> w = Win();
      if (!w) return;
      const auto slider = w->Slider1();
      const double range = static_cast<double>(slider->Maximum() - slider->Minimum());
      // A volume of 0.5 on a slider from 0 to 100 sets 50; llround rounds halves away from zero,
      // so 0.125 gives 12.5 and then 13.
      slider->SetValue(slider->Minimum() + std::llround(volume * range));
    });
  }

  // Weak, so the hub does not keep the window alive; Win locks it on each use.
  std::weak_ptr<Window> window_;
  QDBusConnection bus_;
  QString status_;
  double volume_ = 1.0;
  QVariantMap metadata_;
  std::string lastTitle_;
  // Starts at 0, so the first title gets track number 1.
  quint64 track_ = 0;
};

}  // namespace

// The two interfaces, as adaptors of the hub. Qt answers Get, GetAll, Set and
// Introspect from their properties, and refuses arguments of the wrong type.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ canQuit)
  Q_PROPERTY(bool CanRaise READ canRaise)
  Q_PROPERTY(bool HasTrackList READ hasTrackList)
  Q_PROPERTY(QString Identity READ identity)
  Q_PROPERTY(QString DesktopEntry READ desktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

 public:
  // The adaptor is a child of the hub and is deleted with it.
  explicit MprisRootAdaptor(MprisHub* hub) : QDBusAbstractAdaptor(hub), hub_(hub) {}
  bool canQuit() const { return true; }
  bool canRaise() const { return true; }
  bool hasTrackList() const { return false; }
  QString identity() const { return QStringLiteral("ZelborFM"); }
  QString desktopEntry() const { return QStringLiteral("zelborfm"); }
  // The player plays its one station and opens nothing else.
  QStringList supportedUriSchemes() const { return {}; }
  QStringList supportedMimeTypes() const { return {}; }

 public Q_SLOTS:
  // Shows the window, restores it from a minimised or maximised state, then brings it forward and
  // gives it focus.
  void Raise() {
    CallGuarded([this] {
      if (Ref<Window1> w = hub_->Win()) {
        w->SetVisible(true);
        QWidget* widget = w->Widget();
        widget->showNormal();
        widget->raise();
        widget->activateWindow();
      }
    });
  }
  // As the close button: the window closes, and with it the program.
  void Quit() {
    CallGuarded([this] {
      if (Ref<Window1> w = hub_->Win()) w->Close();
    });
  }

 private:
  MprisHub* hub_;
};

class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
  Q_PROPERTY(double Rate READ rate WRITE setRate)
  Q_PROPERTY(double MinimumRate READ rate)
  Q_PROPERTY(double MaximumRate READ rate)
  Q_PROPERTY(QVariantMap Metadata READ metadata)
  Q_PROPERTY(double Volume READ volume WRITE setVolume)
  Q_PROPERTY(qlonglong Position READ position)
  Q_PROPERTY(bool CanGoNext READ no)
  Q_PROPERTY(bool CanGoPrevious READ no)
  Q_PROPERTY(bool CanPlay READ yes)
  Q_PROPERTY(bool CanPause READ yes)
  Q_PROPERTY(bool CanSeek READ no)
  Q_PROPERTY(bool CanControl READ yes)

 public:
  explicit MprisPlayerAdaptor(MprisHub* hub) : QDBusAbstractAdaptor(hub), hub_(hub) {}
  // Properties come from the hub's cached fields, not from the window, so a read between two
  // Updates returns what was last signalled.
  QString playbackStatus() const { return hub_->status_; }
  double rate() const { return 1.0; }
  void setRate(double) {}  // a live stream plays at its own pace
  QVariantMap metadata() const { return hub_->metadata_; }
  double volume() const { return hub_->volume_; }
  void setVolume(double v) { hub_->SetVolume(v); }
  // Always 0: with seeking refused, there is no position to report.
  qlonglong position() const { return 0; }
  bool yes() const { return true; }
  bool no() const { return false; }

 public Q_SLOTS:
  void Play() { hub_->Push(true); }
  void Stop() { hub_->Push(false); }
  // A live stream cannot be held: pausing stops, and playing again catches
  // up with the station.
  void Pause() { hub_->Push(false); }
  // Decided on the cached status: anything but Playing pushes the play button, Playing pushes the
  // stop one.
  void PlayPause() { hub_->Push(hub_->status_ != QLatin1String("Playing")); }
  // One station: no other track, no place in it.
  void Next() {}
  void Previous() {}
  void Seek(qlonglong) {}
  void SetPosition(const QDBusObjectPath&, qlonglong) {}
  void OpenUri(const QString&) {}

 Q_SIGNALS:
  void Seeked(qlonglong position);

 private:
  MprisHub* hub_;
};

// On failure writes the reason into *why when why is given, and returns false.
bool PublishMediaControls(Window1& window, QDBusConnection& bus, std::string* why) {
  const auto fail = [&](const QString& reason) {
    if (why) *why = reason.toStdString();
    return false;
  };
  // A bus that is not connected reports its last error; an empty message becomes "not connected".
  if (!bus.isConnected()) {
    const QString reason = bus.lastError().message();
    return fail(reason.isEmpty() ? QStringLiteral("not connected") : reason);
  }
  // The hub becomes a child of the window's widget and the adaptors children of the hub;
  // ExportAdaptors publishes both adaptors' interfaces at the path.
  auto* hub = new MprisHub(window, bus);
  new MprisRootAdaptor(hub);
  new MprisPlayerAdaptor(hub);
  if (!bus.registerObject(kMprisObjectPath, hub, QDBusConnection::ExportAdaptors)) {
    // Deleting the hub deletes its adaptors too, so nothing of this attempt remains.
    delete hub;
    return fail(QStringLiteral("the object path is taken"));
  }
  // The lambda holds its own copy of the connection, so the path is unregistered even after the
  // caller's bus object is gone.
  QObject::connect(hub, &QObject::destroyed,
                   [bus]() mutable { bus.unregisterObject(kMprisObjectPath); });
  // MPRIS' own rule for a second instance: the name with ".instance<pid>".
  if (!bus.registerService(kMprisServiceName) &&
      !bus.registerService(QString("%1.instance%2").arg(kMprisServiceName).arg(::getpid())))
    return fail(bus.lastError().message());
  // Reached once either name is taken, for pid 4321 the second is the service name followed by
  // ".instance4321"; when both fail above, false is returned while the hub stays registered at the
  // path.
  return true;
}

// Uses the session bus; a failure is described on standard error the first time only, and later
// failures just return false.
bool PublishMediaControlsOnSessionBus(Window1& window) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  std::string why;
  if (PublishMediaControls(window, bus, &why)) return true;
  // Static, so the message is printed once per process.
  static bool said = false;
  if (!said) {
    said = true;
    const std::string line = "ZelborFM: no D-Bus session bus (" + why +
                             "); the desktop's media controls and media keys will not reach the "
                             "player\n";
    std::fputs(line.c_str(), stderr);
  }
  return false;
}

}  // namespace zelborfm

#include "media_controls.moc"
