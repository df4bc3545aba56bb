// panels.h: save and open panels that begin and report through a completion.
//
// A panel is set up (title, message, allowed extensions, suggested name or
// folder), then begun: the completion runs later on the main thread with the
// response (kModalResponseOK or kModalResponseCancel) and the chosen paths.
// The panels run through the installed runner: by default a non-modal file
// dialog; tests install a runner that answers without showing anything.
// Main thread only.
#ifndef PLATFORM_WIDGETS_PANELS_H_
#define PLATFORM_WIDGETS_PANELS_H_

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace platform {

inline constexpr int kModalResponseCancel = 0;
inline constexpr int kModalResponseOK = 1;

struct PanelRequest {
  enum class Kind { save, open };
  Kind kind = Kind::save;
  QString title;
  QString message;
  QString directory;
  QString nameFieldValue;         // save: the suggested file name
  QStringList allowedExtensions;  // without dots; empty: any file
  bool extensionHidden = false;
  bool canChooseFiles = true;         // open
  bool canChooseDirectories = false;  // open
  bool allowsMultipleSelection = false;
};

using PanelCompletion = std::function<void(int response, const QStringList& paths)>;
// Runs the panel and calls the completion once, on the main thread.
using PanelRunner = std::function<void(const PanelRequest&, PanelCompletion)>;

// Installs a runner (empty: the file dialog); answers the previous one.
PanelRunner setPanelRunner(PanelRunner runner);

inline PanelRequest saveRequest() {
  PanelRequest request;
  request.kind = PanelRequest::Kind::save;
  return request;
}
inline PanelRequest openRequest() {
  PanelRequest request;
  request.kind = PanelRequest::Kind::open;
  return request;
}

class SavePanel {
 public:
  PanelRequest request = saveRequest();
  // The completion gets the one chosen path; a chosen name without an allowed
  // extension gets the first one.
  void beginWithCompletion(QWidget* parent,
                           std::function<void(int response, const QString& path)> completion);
};

class OpenPanel {
 public:
  PanelRequest request = openRequest();
  void beginWithCompletion(QWidget* parent, PanelCompletion completion);
};

}  // namespace platform

#endif  // PLATFORM_WIDGETS_PANELS_H_
