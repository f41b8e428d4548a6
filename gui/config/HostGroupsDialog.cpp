#include "gui/config/HostGroupsDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "common/ActivityLog.h"
#include "gui/app/ScreenFit.h"
#include "gui/config/GroupListLoader.h"
#include "gui/config/GroupNamesModel.h"
#include "harvester/forms/GroupPicking.h"
#include "newsgroup/GroupListFile.h"
#include "newsgroup/GroupListReader.h"

namespace ql {
namespace {

QLabel* valueLabel(const char* name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

std::string HostGroupsDialog::programDirectory() {
    return QCoreApplication::applicationDirPath().toStdString();
}

HostGroupsDialog::HostGroupsDialog(std::string server, std::string login, std::string password,
                                   QWidget* parent, HelpHook help, std::string programDir)
    : QDialog(parent),
      server_(std::move(server)),
      login_(std::move(login)),
      password_(std::move(password)),
      help_(std::move(help)),
      programDir_(std::move(programDir)) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setObjectName(QStringLiteral("dlg4000"));
    setWindowTitle(QStringLiteral("Host News Groups"));
    keepOnScreen(this);

    model_ = new GroupNamesModel(this);
    view_ = new QListView(this);
    view_->setObjectName(QStringLiteral("ctl4001"));
    view_->setModel(model_);
    view_->setUniformItemSizes(true);
    view_->setLayoutMode(QListView::Batched);
    view_->setBatchSize(1000);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setAccessibleName(QStringLiteral("News groups of the server"));
    view_->setMinimumSize(view_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 40,
                          view_->fontMetrics().height() * 16);
    view_->installEventFilter(this);

    serverName_ = valueLabel("ctl4003", QStringLiteral("No Server"), this);
    if (!server_.empty()) serverName_->setText(QString::fromStdString(server_));
    QFont bold = serverName_->font();
    bold.setBold(true);
    serverName_->setFont(bold);
    refreshed_ = valueLabel("ctl4005", QStringLiteral("(never)"), this);
    groups_ = valueLabel("ctl4006", QStringLiteral("0"), this);
    progress_ = valueLabel("ctl4012", QString(), this);
    progress_->setMinimumWidth(
        progress_->fontMetrics().horizontalAdvance(QStringLiteral("(100%)")));

    auto* info = new QGridLayout;
    info->addWidget(serverName_, 0, 0, 1, 3);
    info->addWidget(new QLabel(QStringLiteral("Refreshed:"), this), 1, 0);
    info->addWidget(refreshed_, 1, 1, 1, 2);
    info->addWidget(new QLabel(QStringLiteral("Groups:"), this), 2, 0);
    info->addWidget(groups_, 2, 1);
    info->addWidget(progress_, 2, 2);
    info->setColumnStretch(2, 1);

    auto* left = new QVBoxLayout;
    left->addLayout(info);
    left->addWidget(view_, 1);

    auto* selectedLabel = new QLabel(QStringLiteral("&Selected:"), this);
    selected_ = new QListWidget(this);
    selected_->setObjectName(QStringLiteral("ctl4008"));
    selected_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    selectedLabel->setBuddy(selected_);
    remove_ = new QPushButton(QStringLiteral("Re&move"), this);
    remove_->setObjectName(QStringLiteral("ctl4011"));
    auto* filterLabel = new QLabel(QStringLiteral("&Filter:"), this);
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("ctl4009"));
    filter_->setMaxLength(255);
    filter_->installEventFilter(this);
    filterLabel->setBuddy(filter_);
    filterButton_ = new QPushButton(QStringLiteral("F&ilter"), this);
    filterButton_->setObjectName(QStringLiteral("ctl4010"));

    auto* right = new QGridLayout;
    right->addWidget(selectedLabel, 0, 0, 1, 2);
    right->addWidget(selected_, 1, 0, 1, 2);
    right->addWidget(remove_, 2, 1);
    right->addWidget(filterLabel, 3, 0, 1, 2);
    right->addWidget(filter_, 4, 0);
    right->addWidget(filterButton_, 4, 1);
    right->setRowStretch(1, 1);

    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 3);
    columns->addLayout(right, 2);

    refresh_ = new QPushButton(QStringLiteral("&Refresh"), this);
    refresh_->setObjectName(QStringLiteral("ctl4002"));
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    for (QPushButton* button : {remove_, filterButton_, refresh_}) button->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(refresh_);
    bottom->addStretch();
    bottom->addWidget(box);
    layout->addLayout(bottom);

    connect(box, &QDialogButtonBox::accepted, this, &HostGroupsDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &HostGroupsDialog::reject);
    connect(view_, &QListView::doubleClicked, this,
            [this](const QModelIndex& index) { addName(index.row()); });
    connect(remove_, &QPushButton::clicked, this, &HostGroupsDialog::removeSelected);
    connect(filterButton_, &QPushButton::clicked, this, &HostGroupsDialog::applyFilter);
    connect(refresh_, &QPushButton::clicked, this, &HostGroupsDialog::refresh);
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this, [this] {
        if (help_) help_(kHelpPanel);
    });
    progressTimer_.setInterval(kProgressMs);
    connect(&progressTimer_, &QTimer::timeout, this, &HostGroupsDialog::progressTick);
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &HostGroupsDialog::pollTick);

    loader_ = std::make_unique<GroupListLoader>(
        this, [this](std::vector<std::string>&& names) { batchArrived(std::move(names)); },
        [this] { loadingFinished(); });
    openList(true);
    view_->setFocus();
    QApplication::restoreOverrideCursor();
}

HostGroupsDialog::~HostGroupsDialog() {
    // Covers a dialog destroyed without accept or reject: the thread is joined while the members
    // its callbacks use still exist.
    stopAll();
}

// Returns false when no file opens, before any control is changed: at the first opening the labels
// then keep "(never)" and "0", and "Refresh" stays enabled.
bool HostGroupsDialog::openList(bool allowBackup) {
    auto reader = std::make_unique<GroupListReader>();
    fromBackup_ = false;
    const std::string list = groupListFileName(server_);
    if (!reader->open(list)) {
        if (!allowBackup || !reader->open(list + ".old")) return false;
        fromBackup_ = true;
    }
    refresh_->setEnabled(false);
    // What the dialog needs from the reader is taken here, since the reader moves to the loader's
    // thread below. The group count shown is the expected one, not the number loaded so far.
    refreshed_->setText(QString::fromStdString(reader->refreshed()));
    expected_ = reader->expected();
    groups_->setText(QString::number(expected_));
    progress_->setText(QStringLiteral("0%"));
    batches_.clear();
    progressTimer_.start();
    loader_->start(std::move(reader));
    return true;
}

void HostGroupsDialog::batchArrived(std::vector<std::string>&& names) {
    // The size is noted before the names are moved away.
    batches_.push_back(names.size());
    model_->append(std::move(names));
}

void HostGroupsDialog::loadingFinished() {
    // A list shorter than its count never reaches 100%: the text goes now.
    progressTimer_.stop();
    progress_->clear();
    view_->doItemsLayout();
    if (!poll_.isActive()) refresh_->setEnabled(true);
}

void HostGroupsDialog::progressTick() {
    const long loaded = loader_->loaded();
    // An expected count below 1 counts as done, which also avoids dividing by zero. Otherwise 500
    // of 2000 names give 25, and 1999 still give 99, so the text goes only when the count is
    // reached.
    const long percent = expected_ < 1 ? 100 : loaded * 100 / expected_;
    if (percent >= 100) {
        progress_->clear();
        progressTimer_.stop();
        if (!poll_.isActive()) refresh_->setEnabled(true);
        return;
    }
    progress_->setText(QStringLiteral("(%1%)").arg(percent));
}

bool HostGroupsDialog::loading() const {
    return loader_->running();
}

// row is a visible row of the model; -1, the row of an invalid index, is ignored.
// insertChosenGroup works on a copy of the selected names and returns the place for the new one,
// or a negative number when nothing is to be added.
void HostGroupsDialog::addName(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    const std::string& name = model_->nameAt(row);
    std::vector<std::string> list;
    for (int i = 0; i < selected_->count(); ++i)
        list.push_back(selected_->item(i)->text().toStdString());
    const int at = insertChosenGroup(list, name);
    if (at >= 0) selected_->insertItem(at, QString::fromStdString(name));
}

void HostGroupsDialog::removeSelected() {
    for (QListWidgetItem* item : selected_->selectedItems()) delete item;
}

void HostGroupsDialog::applyFilter() {
    view_->clearSelection();
    model_->applyFilter(filter_->text().toStdString());
    // The reset dropped the current row; making the first match current lets Enter in the view add
    // it at once.
    if (model_->rowCount() > 0) view_->setCurrentIndex(model_->index(0));
}

void HostGroupsDialog::refresh() {
    const std::string fetcher = fetcherPath(programDir_);
    if (!fetcherPresent(fetcher)) {
        writeLog("Failed to find GRPFETCH.EXE");
        showConfigMessage(
            this, QString::fromLatin1(kFetcherMissing).arg(QString::fromStdString(fetcher)));
        return;
    }
    refresh_->setEnabled(false);
    if (poll_.isActive()) return;
    if (!fromBackup_) keepOldList(groupListFileName(server_));
    before_ = fileStamp(groupListFileName(server_));
    progress_->clear();
    std::weak_ptr<int> alive = alive_;
    auto onExit = [this, alive](int status) {
        QMetaObject::invokeMethod(
            qApp,
            [this, alive, status] {
                if (alive.lock()) fetcherEnded(status);
            },
            Qt::QueuedConnection);
    };
    poll_.start();
    if (!startFetcher(fetcher, server_, login_, password_, onExit)) {
        poll_.stop();
        refresh_->setEnabled(true);
    }
}

void HostGroupsDialog::pollTick() {
    if (isNewFile(before_, groupListFileName(server_))) takeNewList();
}

void HostGroupsDialog::fetcherEnded(int status) {
    if (!poll_.isActive()) return;
    if (isNewFile(before_, groupListFileName(server_))) {
        takeNewList();
        return;
    }
    // grpfetch leaves the list alone when the server has nothing new.
    poll_.stop();
    refresh_->setEnabled(true);
    progress_->setText(QString::fromLatin1(status == 0 ? kNoNewGroups : kRefreshFailed));
}

void HostGroupsDialog::takeNewList() {
    poll_.stop();
    progressTimer_.stop();
    loader_->stop();
    model_->clear();
    openList(false);
}

void HostGroupsDialog::stopAll() {
    loader_->stop();
    progressTimer_.stop();
    poll_.stop();
}

void HostGroupsDialog::accept() {
    stopAll();
    chosen_.clear();
    for (int i = 0; i < selected_->count(); ++i) {
        chosen_.push_back(selected_->item(i)->text().left(511).toStdString());
    }
    QDialog::accept();
}

void HostGroupsDialog::reject() {
    stopAll();
    // An empty result is how the caller sees that the dialog was cancelled.
    chosen_.clear();
    QDialog::reject();
}

QString HostGroupsDialog::refreshedText() const {
    return refreshed_->text();
}
QString HostGroupsDialog::groupsText() const {
    return groups_->text();
}
QString HostGroupsDialog::progressText() const {
    return progress_->text();
}

QStringList HostGroupsDialog::selectedNames() const {
    QStringList names;
    for (int i = 0; i < selected_->count(); ++i) names << selected_->item(i)->text();
    return names;
}

// Installed on the view and the filter field; returning true swallows the key, while other keys go
// on to the base class.
bool HostGroupsDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Enter adds the group or filters; it must not press "Ok".
            if (watched == view_) {
                addName(view_->currentIndex().row());
                return true;
            }
            if (watched == filter_) {
                applyFilter();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace ql
