#pragma once
// TVornAboutForm: the about box (caption "About VORN"): the product's picture
// and name, a notice line, and links to the web site, e-mail and support
// forum. The addresses are settings ([About] WebSite, EMail, Forum in the
// settings file); only http, https and mailto addresses are offered, and a
// link without an address is not shown.
//
// Thread: GUI thread.

#include <QDialog>
#include <QUrl>
#include <string>

namespace vorn::demo {

// The address a setting holds, or an empty URL when it is missing or not
// an http, https or mailto address.
QUrl AboutLinkUrl(const std::string& text);

class TVornAboutForm : public QDialog {
  Q_OBJECT
 public:
  explicit TVornAboutForm(QWidget* parent = nullptr);
};

}  // namespace vorn::demo
