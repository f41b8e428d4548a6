#include "gui/main/ServerTreeView.h"

#include "gui/main/ServerTreeModel.h"
#include "harvester/run/HarvestSession.h"

namespace ql {

ServerTreeView::ServerTreeView(HarvestSession& session, QWidget* parent)
    : QTreeView(parent), session_(session), model_(new ServerTreeModel(session.tree(), this)) {
    setObjectName(QStringLiteral("ctl100"));
    setHeaderHidden(true);
    setModel(model_);
}

ServerTreeView::~ServerTreeView() = default;

}  // namespace ql
