#pragma once
// Page "Socks v5" ("Socks Server"): shows SOCKS_SERVER; nothing is stored.

#include "gui/config/NotebookPage.h"

namespace ql {

class SocksPage : public NotebookPage {
    Q_OBJECT

  public:
    explicit SocksPage(QWidget* parent = nullptr);

    void initialise(const Config& config) override;
    void store(Config&) const override {}

  private:
    QLineEdit* address_ = nullptr;
};

}  // namespace ql
