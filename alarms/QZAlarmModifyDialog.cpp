/*
 * Edits one alarm object, a detector, a partition or an action, in a tabbed dialog. Execute calls
 * Load, which fetches the object's record into Definition, fills the tabs its kind uses and
 * creates the settings page of its class. Adding or removing linked objects, users and roles
 * changes Definition at once, while the other fields stay in the controls until WriteDefinition
 * gathers them and sends the record. OK, Apply and the test of a detector still unknown to the
 * manager go through WriteDefinition. TQZAlarmScheduleGrid holds a partition's hours between
 * loading and saving.
 */
#include "alarms/QZAlarmModifyDialog.h"

#include <exception>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "alarms/QZAlarmBaseFrames.h"
#include "alarms/QZAlarmPickDialogs.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/QZMessageLookup.h"
#include "foundation/QZScheduler.h"
#include "foundation/QZSysUtils.h"
#include "foundation/qt/QZQtText.h"
#include "sitecomponents/QZAlarmClasses.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientSecurityManager.h"
#include "sitecomponents/QZClientSiteManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"
#include "uikit/QZInputBox.h"
#include "uikit/QZSiteConnectionAddressDialog.h"

namespace {

// Rows of the partition, action, user, role and server lists carry their object's GUID as text
// under this role in column 0, so a row is matched to an ID without relying on its visible name.
constexpr int kIDRoleAlarmModifyDialog = Qt::UserRole;
// Message rows: the event code, the message code, the stored message text, FilterOut.
constexpr int kEventCodeRole = Qt::UserRole + 1;
constexpr int kMessageCodeRole = Qt::UserRole + 2;
constexpr int kMessageTextRole = Qt::UserRole + 3;
constexpr int kFilterOutRole = Qt::UserRole + 4;

// Starting widths of the four message columns. FillMessages also takes the entries for columns 1
// and 2 as upper limits when it fits those columns to their texts.
constexpr int kMessageColumnWidths[] = {60, 200, 200, 50};

// Collects the GUID entries of the list stored under key, in stored order. Entries of another type
// are skipped, and a record without the list gives an empty vector, so callers need no check of
// their own.
std::vector<TGUID> ReadIDs(IQZData& record, const char* key) {
    std::vector<TGUID> ids;
    IQZDataPtr list = QZAlarmRead::Tree(record, key);
    for (int32_t i = 0; list && i < list->GetCount(); ++i)
        if (list->GetDataTypeByIndex(i) == dtGUID) ids.push_back(list->GetGUIDByIndex(i));
    return ids;
}

// Replaces the whole list under key with a new one; an empty vector stores an empty list and does
// not remove the key.
void WriteIDs(IQZData& record, const char* key, const std::vector<TGUID>& ids) {
    IQZDataPtr list = CreateQZData();
    for (const TGUID& id : ids)
        list->AddGUID(id);
    record.SetQZData(key, list);
}

bool Contains(const std::vector<TGUID>& ids, const TGUID& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Keeps the order of first appearance: appending B to {A, B} changes nothing, appending C gives
// {A, B, C}.
void AppendOnce(std::vector<TGUID>& ids, const TGUID& id) {
    if (!Contains(ids, id)) ids.push_back(id);
}

// The registered text of a message code; none for "no message" (-1).
std::string RegisteredText(int32_t messageCode) {
    return messageCode < 0 ? std::string() : GetMessage(messageCode);
}

// Codes 0x103000 to 0x103004, both ends included, put a message into the "Technical events" group.
// Any other code, -1 for no message among them, goes to "Normal events".
bool IsTechnicalMessage(int32_t messageCode) {
    return messageCode >= 0x103000 && messageCode <= 0x103004;
}

// Extended selection lets the operator remove several rows in one go. BuildServersTab sets its
// list back to single selection after this call, because that list works with check boxes.
QTreeWidget* NewListAlarmModifyDialog(QWidget* parent, const char* name, const QStringList& headers) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setHeaderLabels(headers);
    return list;
}

QPushButton* NewButton(QWidget* parent, const char* text, const char* name) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// A message row: the code column sorts as a number, the alarm column by its check box.
class TMessageItem : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // The tree's sort column picks the comparison. Event codes compare as integers, so 9 comes
    // before 10, which a text comparison would turn round. Unchecked rows come before checked ones
    // because Qt::Unchecked is 0 and Qt::Checked is 2. An item outside a tree compares by event
    // code.
    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        if (column == 0) return data(0, kEventCodeRole).toInt() < other.data(0, kEventCodeRole).toInt();
        if (column == 3) return checkState(3) < other.checkState(3);
        return text(column).compare(other.text(column), Qt::CaseInsensitive) < 0;
    }
};

// The position in this array is the ID of the radio button. WriteServers uses that number as an
// index into kActionExecuteServersModeNames and UpdateServersEnabled compares it with
// smSpecifiedServers, so the texts have to stay in the same order as both.
const char* const kServersModeTexts[] = {"All servers", "Specified servers", "Triggered server",
                                         "Master server", "Master, but slave if no master"};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Hour grid

TQZAlarmScheduleGrid::TQZAlarmScheduleGrid(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ScheduleGrid"));
    setMinimumSize(kColumns * 40, kHeaderHeight + 24 * kRowHeight);
    // Without tracking, Qt sends move events just while a mouse button is held, which is all that
    // painting by dragging needs.
    setMouseTracking(false);
}

// Brings any integer into 0..6. The remainder of a negative number is negative in C++, hence the
// added 7: for -1 it is (-1 + 7) % 7 = 6, for 7 it is 0 and for 8 it is 1.
void TQZAlarmScheduleGrid::SetFirstWeekday(int32_t firstWeekday) {
    m_firstWeekday = ((firstWeekday % 7) + 7) % 7;
    update();
}

// The checks in the "Time" column and in the headers are toggles of the grid and not part of the
// schedule. Loading hours clears them, so they start unchecked even when the loaded hours are all
// on.
void TQZAlarmScheduleGrid::SetHours(const TQZAlarmWeekHours& hours) {
    m_hours = hours;
    m_rowFlags = {};
    m_headerFlags = {};
    update();
}

QSize TQZAlarmScheduleGrid::sizeHint() const {
    return {kColumns * 56, kHeaderHeight + 24 * kRowHeight};
}

QRect TQZAlarmScheduleGrid::HeaderRect(int column) const {
    return {column * ColumnWidth(), 0, ColumnWidth(), kHeaderHeight};
}

QRect TQZAlarmScheduleGrid::CellRect(int column, int row) const {
    return {column * ColumnWidth(), kHeaderHeight + row * kRowHeight, ColumnWidth(), kRowHeight};
}

// Turns a point into a column and a row, with row -1 for the header line. Negative coordinates are
// refused first, because integer division rounds towards zero and would place x = -3 in column 0.
// Points right of the last column or below hour 23 give false, and the caller must not use column
// and row then.
bool TQZAlarmScheduleGrid::HitTest(const QPoint& point, int& column, int& row) const {
    const int width = ColumnWidth();
    if (width <= 0 || point.x() < 0 || point.y() < 0) return false;
    column = point.x() / width;
    if (column >= kColumns) return false;
    if (point.y() < kHeaderHeight) {
        row = -1;
        return true;
    }
    row = (point.y() - kHeaderHeight) / kRowHeight;
    return row < 24;
}

// Column 0 stands for the hour in all days: it remembers its own check and writes the value into
// that hour of each day. Other columns change one hour of one day. The row must be 0..23, since it
// is used as an index unchecked.
void TQZAlarmScheduleGrid::SetCell(int column, int row, bool value) {
    if (column == 0) {
        m_rowFlags[size_t(row)] = value;
        for (auto& day : m_hours)
            day[size_t(row)] = value;
    } else {
        m_hours[size_t(DayOfColumn(column))][size_t(row)] = value;
    }
    update();
}

// Flips the header's remembered toggle and writes the new value to the whole column. The toggle is
// not derived from the cells, so the first click after SetHours switches a day on whatever its
// hours were, and the second switches it off. The "Time" header does the same for all days and
// takes the other headers and the row checks along, so that they agree afterwards.
void TQZAlarmScheduleGrid::HeaderClick(int column) {
    const bool value = !m_headerFlags[size_t(column)];
    m_headerFlags[size_t(column)] = value;
    if (column == 0) {
        for (int c = 1; c < kColumns; ++c)
            m_headerFlags[size_t(c)] = value;
        m_rowFlags.fill(value);
        for (auto& day : m_hours)
            day.fill(value);
    } else {
        for (int row = 0; row < 24; ++row)
            m_hours[size_t(DayOfColumn(column))][size_t(row)] = value;
    }
    update();
}

void TQZAlarmScheduleGrid::mousePressEvent(QMouseEvent* event) {
    int column = 0, row = 0;
    if (event->button() != Qt::LeftButton || !HitTest(event->position().toPoint(), column, row)) return;
    if (row < 0) {
        HeaderClick(column);
        return;
    }
    // The value is fixed at the press as the opposite of the first cell, and dragging repeats it.
    // Pressing on an hour that is off and dragging over a mix of cells therefore turns all those
    // touched on, and crossing a cell twice does not flip it back.
    PaintValue = column == 0 ? !m_rowFlags[size_t(row)] : !m_hours[size_t(DayOfColumn(column))][size_t(row)];
    SetCell(column, row, PaintValue);
    Painting = true;
}

void TQZAlarmScheduleGrid::mouseMoveEvent(QMouseEvent* event) {
    int column = 0, row = 0;
    // The button state is tested as well as Painting, so a release that did not reach the grid
    // does not leave it painting on later moves.
    if (!Painting || !(event->buttons() & Qt::LeftButton)) return;
    // Header hits have row -1 and are left out, because SetCell uses the row as an array index.
    if (HitTest(event->position().toPoint(), column, row) && row >= 0) SetCell(column, row, PaintValue);
}

void TQZAlarmScheduleGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) Painting = false;
}

void TQZAlarmScheduleGrid::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const auto& days = ShortDayNames();
    // Draws the check box through the widget style, 3 pixels from the left and centred vertically
    // in the cell. The captions start at 22 pixels to leave room for it.
    auto drawCheck = [&](const QRect& cell, bool checked) {
        QStyleOptionButton option;
        option.initFrom(this);
        const int size = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this);
        option.rect = QRect(cell.left() + 3, cell.top() + (cell.height() - size) / 2, size, size);
        option.state = (checked ? QStyle::State_On : QStyle::State_Off) | QStyle::State_Enabled;
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);
    };
    for (int column = 0; column < kColumns; ++column) {
        const QRect header = HeaderRect(column);
        painter.fillRect(header, palette().button());
        painter.setPen(palette().mid().color());
        painter.drawRect(header.adjusted(0, 0, -1, -1));
        drawCheck(header, m_headerFlags[size_t(column)]);
        painter.setPen(palette().buttonText().color());
        const QString caption =
            column == 0 ? QStringLiteral("Time") : QText(days[size_t(DayOfColumn(column))]);
        painter.drawText(header.adjusted(22, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, caption);
    }
    for (int row = 0; row < 24; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const QRect cell = CellRect(column, row);
            const bool checked =
                column == 0 ? m_rowFlags[size_t(row)] : m_hours[size_t(DayOfColumn(column))][size_t(row)];
            // The tint comes first because the cell border and the check box are painted over it.
            // It marks scheduled hours, so the "Time" column, whose checks are toggles, gets none.
            if (column > 0 && checked) painter.fillRect(cell, QColor(0xC8, 0xE6, 0xC9));
            painter.setPen(palette().midlight().color());
            painter.drawRect(cell.adjusted(0, 0, -1, -1));
            drawCheck(cell, checked);
            if (column == 0) {
                painter.setPen(palette().text().color());
                painter.drawText(cell.adjusted(22, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                                 QText(Format("%d h", {row})));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Construction

TQZAlarmModifyDialog::TQZAlarmModifyDialog(QWidget* parent) : TQZDialogForm(parent) {
    // Builds all nine tabs whatever the kind of object, since the kind is not known before Load;
    // Load then hides those that do not apply. The kind tab stays empty here and is filled by
    // CreateSettingsFrame.
    setObjectName(QStringLiteral("AlarmModifyDialog"));
    auto* layout = new QVBoxLayout(this);
    HeaderImage = CreateDialogHeaderImage(this);
    layout->addWidget(HeaderImage);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    layout->addWidget(PageControl, 1);
    auto addTab = [this](const char* name, const char* caption) {
        auto* tab = new QWidget(PageControl);
        tab->setObjectName(QString::fromLatin1(name));
        PageControl->addTab(tab, QString::fromUtf8(caption));
        return tab;
    };
    GeneralTab = addTab("GeneralTab", "&General");
    KindTab = addTab("KindTab", "");
    PartitionsTab = addTab("PartitionsTab", "&Partitions");
    ActionsTab = addTab("ActionsTab", "&Actions");
    UsersTab = addTab("UsersTab", "&Users");
    MessagesTab = addTab("MessagesTab", "&Messages");
    ServersTab = addTab("ServersTab", "&Servers");
    ScheduleTab = addTab("ScheduleTab", "&Schedule");
    FilterTab = addTab("FilterTab", "Event &Filter");
    BuildGeneralTab();
    BuildListTab(PartitionsTab, PartitionsList, AddPartitionButton, RemovePartitionButton);
    BuildListTab(ActionsTab, ActionsList, AddActionButton, RemoveActionButton);
    // BuildListTab names each list "List", so the distinct object names have to be set after it
    // has run.
    PartitionsList->setObjectName(QStringLiteral("PartitionsList"));
    ActionsList->setObjectName(QStringLiteral("ActionsList"));
    BuildUsersTab();
    BuildMessagesTab();
    BuildServersTab();
    BuildScheduleTab();
    BuildFilterTab();

    StatusBar = new QStatusBar(this);
    StatusBar->setSizeGripEnabled(false);
    layout->addWidget(StatusBar);

    const TQZDialogFooter footer = CreateDialogFooter(this, QStringLiteral("&OK"), QStringLiteral("Cancel"));
    Footer = footer.Footer;
    OKButton = footer.OKButton;
    CancelButton = footer.CancelButton;
    ApplyButton = NewButton(Footer, "Appl&y", "ApplyButton");
    TestButton = NewButton(Footer, "&Test event", "TestButton");
    // Index 0 puts the test button first and count() puts Apply last, whatever CreateDialogFooter
    // has placed between them. The cast is needed because insertWidget belongs to QBoxLayout and
    // not to QLayout.
    if (auto* footerLayout = qobject_cast<QBoxLayout*>(Footer->layout())) {
        footerLayout->insertWidget(0, TestButton);
        footerLayout->insertWidget(footerLayout->count(), ApplyButton);
    }
    layout->addWidget(Footer);
    connect(ApplyButton, &QPushButton::clicked, this, &TQZAlarmModifyDialog::ApplyClicked);
    connect(TestButton, &QPushButton::clicked, this, &TQZAlarmModifyDialog::TestClicked);

    // The kind tab tells its page when it is shown and hidden.
    connect(PageControl, &QTabWidget::currentChanged, this, [this, shown = false](int index) mutable {
        // The handler keeps the last state in shown, so the page hears of changes and not of each
        // tab switch. Going from General to the kind tab calls DoShow, going on to Servers calls
        // DoHide, and going from Servers to Schedule calls neither. Classes without a page have
        // nothing to tell.
        if (!SettingsFrame) return;
        const bool now = PageControl->widget(index) == KindTab;
        if (now && !shown) SettingsFrame->DoShow();
        if (!now && shown) SettingsFrame->DoHide();
        shown = now;
    });

    // OK sends the record before the dialog closes; a failure keeps it open with the edits.
    OnCloseQuery = [this](TQZDialogForm* sender, bool& canClose) {
        // A close that is not an OK passes without saving.
        if (!sender->IsModalOK()) return;
        try {
            WriteDefinition();
        } catch (const std::exception& e) {
            canClose = false;
            ShowException(e);
        }
    };
    resize(560, 520);
}

TQZAlarmModifyDialog::~TQZAlarmModifyDialog() {
    // The page was given this dialog, its status bar and its record, so it is destroyed here,
    // while they all still exist, and not later with the child widgets. The null pointer keeps the
    // tab handler from calling a deleted page when the tabs are taken down.
    delete SettingsFrame;
    SettingsFrame = nullptr;
}

void TQZAlarmModifyDialog::BuildGeneralTab() {
    auto* form = new QFormLayout(GeneralTab);
    NameEdit = new QLineEdit(GeneralTab);
    NameEdit->setObjectName(QStringLiteral("NameEdit"));
    DescriptionEdit = new QLineEdit(GeneralTab);
    DescriptionEdit->setObjectName(QStringLiteral("DescriptionEdit"));
    LocationLabel = new QLabel(QStringLiteral("Location:"), GeneralTab);
    LocationText = new QLabel(GeneralTab);
    LocationText->setObjectName(QStringLiteral("LocationText"));
    DeviceLabel = new QLabel(QStringLiteral("Device:"), GeneralTab);
    DeviceText = new QLabel(GeneralTab);
    DeviceText->setObjectName(QStringLiteral("DeviceText"));
    EnabledCheck = new QCheckBox(QStringLiteral("&Enabled"), GeneralTab);
    EnabledCheck->setObjectName(QStringLiteral("EnabledCheck"));
    auto* nameLabel = new QLabel(QStringLiteral("&Name:"), GeneralTab);
    nameLabel->setBuddy(NameEdit);
    auto* descriptionLabel = new QLabel(QStringLiteral("&Description:"), GeneralTab);
    descriptionLabel->setBuddy(DescriptionEdit);
    form->addRow(nameLabel, NameEdit);
    form->addRow(descriptionLabel, DescriptionEdit);
    form->addRow(LocationLabel, LocationText);
    form->addRow(DeviceLabel, DeviceText);
    form->addRow(EnabledCheck);
}

// Shared by the partitions and the actions tab. The new widgets go out through the reference
// parameters, which the constructor binds to the dialog's members.
void TQZAlarmModifyDialog::BuildListTab(QWidget* tab, QTreeWidget*& list, QPushButton*& add,
                                        QPushButton*& remove) {
    auto* layout = new QVBoxLayout(tab);
    list = NewListAlarmModifyDialog(tab, "List", {QStringLiteral("Name"), QStringLiteral("Description")});
    list->setColumnWidth(0, 150);
    list->setColumnWidth(1, 352);
    layout->addWidget(list, 1);
    auto* buttons = new QHBoxLayout();
    add = NewButton(tab, "&Add", "AddButton");
    remove = NewButton(tab, "&Remove", "RemoveButton");
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // Removal must know which list it acts on, so its handler keeps a copy of the pointer.
    // AddToLinkedList needs none, because it picks the list from Kind.
    QTreeWidget* target = list;
    connect(add, &QPushButton::clicked, this, [this] {
        try {
            AddToLinkedList();
        } catch (const std::exception& e) {
            ShowException(e);
        }
    });
    connect(remove, &QPushButton::clicked, this, [this, target] { RemoveFromList(target); });
}

void TQZAlarmModifyDialog::BuildUsersTab() {
    auto* layout = new QVBoxLayout(UsersTab);
    auto* splitter = new QSplitter(Qt::Horizontal, UsersTab);
    layout->addWidget(splitter);
    auto* usersPane = new QWidget(splitter);
    auto* usersLayout = new QVBoxLayout(usersPane);
    UsersList = NewListAlarmModifyDialog(usersPane, "UsersList",
                                         {QStringLiteral("Username"), QStringLiteral("Role")});
    usersLayout->addWidget(UsersList, 1);
    auto* userButtons = new QHBoxLayout();
    AddUserButton = NewButton(usersPane, "&Add", "AddUserButton");
    RemoveUserButton = NewButton(usersPane, "&Remove", "RemoveUserButton");
    userButtons->addWidget(AddUserButton);
    userButtons->addWidget(RemoveUserButton);
    userButtons->addStretch(1);
    usersLayout->addLayout(userButtons);
    auto* rolesPane = new QWidget(splitter);
    auto* rolesLayout = new QVBoxLayout(rolesPane);
    RolesList = NewListAlarmModifyDialog(rolesPane, "RolesList", {QStringLiteral("Role")});
    rolesLayout->addWidget(RolesList, 1);
    auto* roleButtons = new QHBoxLayout();
    AddRoleButton = NewButton(rolesPane, "A&dd", "AddRoleButton");
    RemoveRoleButton = NewButton(rolesPane, "Remo&ve", "RemoveRoleButton");
    roleButtons->addWidget(AddRoleButton);
    roleButtons->addWidget(RemoveRoleButton);
    roleButtons->addStretch(1);
    rolesLayout->addLayout(roleButtons);
    splitter->addWidget(usersPane);
    splitter->addWidget(rolesPane);
    // Wraps a call so that an exception ends in a message, since Qt does not support exceptions
    // leaving a slot. The returned lambda copies call because it lives on after this method has
    // returned.
    auto guarded = [](const std::function<void()>& call) {
        return [call] {
            try {
                call();
            } catch (const std::exception& e) {
                ShowException(e);
            }
        };
    };
    connect(AddUserButton, &QPushButton::clicked, this, guarded([this] { AddUsers(); }));
    connect(AddRoleButton, &QPushButton::clicked, this, guarded([this] { AddRoles(); }));
    connect(RemoveUserButton, &QPushButton::clicked, this, [this] { RemoveFromList(UsersList); });
    connect(RemoveRoleButton, &QPushButton::clicked, this, [this] { RemoveFromList(RolesList); });
}

void TQZAlarmModifyDialog::BuildMessagesTab() {
    auto* layout = new QVBoxLayout(MessagesTab);
    MessagesTree = new QTreeWidget(MessagesTab);
    MessagesTree->setObjectName(QStringLiteral("MessagesTree"));
    MessagesTree->setHeaderLabels({QStringLiteral("Code"), QStringLiteral("Default message"),
                                   QStringLiteral("Redefine message"), QStringLiteral("Alarm")});
    for (int column = 0; column < 4; ++column)
        MessagesTree->setColumnWidth(column, kMessageColumnWidths[column]);
    MessagesTree->setRootIsDecorated(false);
    MessagesTree->setItemsExpandable(false);
    // Qt starts no editing by itself here; MessageClicked opens the editor, and just for the
    // redefined text.
    MessagesTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MessagesTree->header()->setSectionsClickable(true);
    MessagesTree->header()->setSortIndicatorShown(true);
    layout->addWidget(MessagesTree);
    connect(MessagesTree, &QTreeWidget::itemClicked, this, &TQZAlarmModifyDialog::MessageClicked);
    connect(MessagesTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        // Takes edits of the redefined text in message rows. Changes the dialog makes itself are
        // masked by m_fillingMessages, and group rows have no parent. The alarm check needs no
        // handling, because WriteEventMessages reads it from the row when saving.
        if (m_fillingMessages || column != 2 || !item->parent()) return;
        SetRedefinedMessage(item, item->text(2).toStdString());
    });
    // Header clicks sort the rows inside each group; the groups keep their places.
    connect(MessagesTree->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        QHeaderView* header = MessagesTree->header();
        const Qt::SortOrder order =
            header->sortIndicatorSection() == column && header->sortIndicatorOrder() == Qt::AscendingOrder
                ? Qt::DescendingOrder
                : Qt::AscendingOrder;
        // The indicator has to be set before sorting: TMessageItem takes the column to compare
        // from the tree's sortColumn, which follows the indicator shown in the header.
        header->setSortIndicator(column, order);
        m_fillingMessages = true;
        for (QTreeWidgetItem* group : {NormalEventsRow, TechnicalEventsRow})
            if (group) group->sortChildren(column, order);
        m_fillingMessages = false;
    });
}

void TQZAlarmModifyDialog::BuildServersTab() {
    auto* layout = new QVBoxLayout(ServersTab);
    ServersLabel = new QLabel(QStringLiteral("Selected ser&vers:"), ServersTab);
    ServersList = NewListAlarmModifyDialog(ServersTab, "ServersList",
                                           {QStringLiteral("Name"), QStringLiteral("Description")});
    ServersList->setSelectionMode(QAbstractItemView::SingleSelection);
    ServersList->setColumnWidth(0, 180);
    ServersLabel->setBuddy(ServersList);
    ServersModeGroup = new QGroupBox(QStringLiteral("Executing mode by servers"), ServersTab);
    ServersModeGroup->setObjectName(QStringLiteral("ServersModeGroup"));
    auto* modeLayout = new QVBoxLayout(ServersModeGroup);
    ServersMode = new QButtonGroup(this);
    for (int mode = 0; mode < 5; ++mode) {
        auto* radio = new QRadioButton(QString::fromLatin1(kServersModeTexts[mode]), ServersModeGroup);
        // The mode number becomes the button's ID, so checkedId gives the mode directly, or -1
        // while no button is checked.
        ServersMode->addButton(radio, mode);
        modeLayout->addWidget(radio);
    }
    layout->addWidget(ServersModeGroup);
    layout->addWidget(ServersLabel);
    layout->addWidget(ServersList, 1);
    connect(ServersMode, &QButtonGroup::idClicked, this, [this] { UpdateServersEnabled(); });
}

void TQZAlarmModifyDialog::BuildScheduleTab() {
    auto* layout = new QVBoxLayout(ScheduleTab);
    ScheduleLabel =
        new QLabel(QStringLiteral("Check hours to activate partition for that time"), ScheduleTab);
    ScheduleGrid = new TQZAlarmScheduleGrid(ScheduleTab);
    FirstWeekday = GetFirstISODayOfWeek();
    ScheduleGrid->SetFirstWeekday(FirstWeekday);
    EnableSchedulingCheck = new QCheckBox(QStringLiteral("&Enable scheduling"), ScheduleTab);
    EnableSchedulingCheck->setObjectName(QStringLiteral("EnableSchedulingCheck"));
    layout->addWidget(ScheduleLabel);
    layout->addWidget(ScheduleGrid, 1);
    layout->addWidget(EnableSchedulingCheck);
}

void TQZAlarmModifyDialog::BuildFilterTab() {
    auto* form = new QFormLayout(FilterTab);
    FilterEnabledCheck = new QCheckBox(QStringLiteral("&Enable filtering"), FilterTab);
    FilterEnabledCheck->setObjectName(QStringLiteral("FilterEnabledCheck"));
    DetectorClassCombo = new QComboBox(FilterTab);
    DetectorClassCombo->setObjectName(QStringLiteral("DetectorClassCombo"));
    EventCodeCombo = new QComboBox(FilterTab);
    EventCodeCombo->setObjectName(QStringLiteral("EventCodeCombo"));
    form->addRow(FilterEnabledCheck);
    form->addRow(QStringLiteral("&Detector Class:"), DetectorClassCombo);
    form->addRow(QStringLiteral("Event &Code:"), EventCodeCombo);
    // The activated signal comes from the operator's choice and not from setCurrentIndex, so
    // SelectFilterClass can set this combo box without being called again.
    connect(DetectorClassCombo, &QComboBox::activated, this, [this](int index) { SelectFilterClass(index); });
}

// ---------------------------------------------------------------------------------------------------------
// Execute

IQZSiteConnectionPtr TQZAlarmModifyDialog::GetSiteConnection() {
    // Throws instead of handing out a null connection, so callers can use the result unchecked.
    // Load sets the connection, which makes calls before it fail here.
    if (!SiteConnection) throw EQZAlarmModifyDlg("Invalid SiteConnection in TQZAlarmModifyDialog");
    return SiteConnection;
}

std::shared_ptr<TQZClientAlarmManager> TQZAlarmModifyDialog::AlarmManager() {
    return GetSiteComponentAs<TQZClientAlarmManager>(GetSiteConnection(), "AlarmManager");
}

// Load runs before the dialog opens, so what it throws, such as a failed settings page, reaches
// the caller with no window shown. The settings page learns the result after closing; an OK has
// saved the record by then, so a failure at this point is logged and does not change the answer.
bool TQZAlarmModifyDialog::Execute(const IQZSiteConnectionPtr& siteConnection, TQZAlarmObjectKind kind,
                                   bool readOnly, bool isNew, const TGUID& objectID) {
    Load(siteConnection, kind, readOnly, isNew, objectID);
    const int result = exec();
    if (SettingsFrame) {
        try {
            SettingsFrame->SetModalResult(result == QDialog::Accepted ? mrOk : mrCancel);
        } catch (const std::exception& e) {
            DebugPrint(std::string("Cannot set ModalResult: ") + e.what());
        }
    }
    // The record went out in the close query already.
    return result == QDialog::Accepted;
}

// The order of steps matters. Definition comes first because the fill methods read it, then
// ClassName, by which CreateSettingsFrame finds the page. Tab visibility comes near the end,
// because the kind tab is shown just when a page was created.
void TQZAlarmModifyDialog::Load(const IQZSiteConnectionPtr& siteConnection, TQZAlarmObjectKind kind,
                                bool readOnly, bool isNew, const TGUID& objectID) {
    SiteConnection = siteConnection;
    Kind = kind;
    ReadOnly = readOnly;
    IsNew = isNew;
    ObjectID = objectID;
    Definition = GetAlarmObjectDefinition(*AlarmManager(), kind, objectID);
    // Without a stored record the dialog works on an empty one, so the code below has something to
    // read and WriteDefinition something to fill.
    if (!Definition) Definition = CreateQZData();
    ClassName = kind == aokDetector ? QZAlarmRead::String(*Definition, "DetectorClass")
                : kind == aokAction ? QZAlarmRead::String(*Definition, "ActionClass")
                                    : std::string();
    std::string displayName, description;
    GetAlarmObjectClassName(kind, ClassName, displayName, description);
    // The title falls back in steps: the display name found for the class, then the one stored in
    // the record, then the raw class name. For a new object with the name "Motion" it reads
    // "Create Motion".
    if (displayName.empty()) displayName = QZAlarmRead::String(*Definition, "ClassDisplayName");
    if (displayName.empty()) displayName = ClassName;
    setWindowTitle(QText(Format(isNew ? "Create %s" : "Modify %s", {displayName})));

    NameEdit->setText(QText(QZAlarmRead::String(*Definition, "DisplayName")));
    DescriptionEdit->setText(QText(QZAlarmRead::String(*Definition, "Description")));
    EnabledCheck->setChecked(DefinitionEnabled(*Definition));

    const bool detector = kind == aokDetector, partition = kind == aokPartition, action = kind == aokAction;
    LocationLabel->setVisible(detector);
    LocationText->setVisible(detector);
    bool deviceShown = false;
    if (detector) {
        const TQZAlarmDetectorLocationType location = DefinitionLocationType(*Definition);
        // The class type may be unknown. Comparing an empty optional with a value is false, so in
        // that case the device row stays hidden.
        const std::optional<TQZAlarmDetectorClassType> classType = DefinitionClassType(*Definition);
        LocationText->setText(location == ltOnBoard ? QStringLiteral("Onboard") : QStringLiteral("System"));
        if (location == ltOnBoard)
            DeviceText->setText(QText(QZAlarmRead::String(*Definition, "DeviceName")));
        else if (classType == ctSystemCamera)
            DeviceText->setText(QText(QZAlarmRead::String(*Definition, "CameraName")));
        deviceShown = classType == ctOnBoard || classType == ctOnBoardCamera || classType == ctSystemCamera;
        FillLinkedList(PartitionsList);
        FillMessages();
        // Has to run before the tabs are shown or hidden below. If it throws, loading ends here
        // and Execute does not open the dialog.
        CreateSettingsFrame();
    } else if (partition) {
        FillLinkedList(ActionsList);
        FillRoles();
        FillUsers();
        EnableSchedulingCheck->setChecked(QZAlarmRead::Boolean(*Definition, "EnableScheduling", false));
        ScheduleGrid->SetHours(ReadPartitionSchedule(*Definition));
    } else {
        CreateSettingsFrame();
        IQZDataPtr servers = QZAlarmRead::Tree(*Definition, "Servers");
        const int mode =
            servers ? QZAlarmRead::Enum(*servers, "Mode", TypeInfo_TQZActionExecuteServersMode, -1) : -1;
        // A missing or unreadable mode arrives as -1, for which the group has no button, so the
        // else branch shows no mode at all instead of suggesting one.
        if (QAbstractButton* button = ServersMode->button(mode)) {
            button->setChecked(true);
        } else {
            // An exclusive group does not let its checked button be unchecked, so exclusivity is
            // lifted while the buttons are cleared and then restored.
            ServersMode->setExclusive(false);
            for (QAbstractButton* each : ServersMode->buttons())
                each->setChecked(false);
            ServersMode->setExclusive(true);
        }
        FillServers();
        UpdateServersEnabled();
        LoadEventFilter();
    }
    DeviceLabel->setVisible(deviceShown);
    DeviceText->setVisible(deviceShown);

    // Tabs are hidden and not removed, so their pages, their order and the pointers to them stay
    // valid.
    PageControl->setTabVisible(PageControl->indexOf(KindTab), SettingsFrame != nullptr);
    PageControl->setTabVisible(PageControl->indexOf(PartitionsTab), detector);
    PageControl->setTabVisible(PageControl->indexOf(MessagesTab), detector);
    PageControl->setTabVisible(PageControl->indexOf(ActionsTab), partition);
    PageControl->setTabVisible(PageControl->indexOf(UsersTab), partition);
    PageControl->setTabVisible(PageControl->indexOf(ScheduleTab), partition);
    // A "GoToPreset" action shows no servers tab, but WriteServers runs for it too and stores the
    // mode and checks that were loaded above.
    PageControl->setTabVisible(PageControl->indexOf(ServersTab), action && ClassName != "GoToPreset");
    PageControl->setTabVisible(PageControl->indexOf(FilterTab), action);
    TestButton->setVisible(!partition);
    // Just partitions have a dialog that can be resized; for the other kinds showEvent freezes the
    // size once the settings page fits.
    Sizeable = partition;
    setSizeGripEnabled(Sizeable);
    PageControl->setCurrentWidget(GeneralTab);
}

void TQZAlarmModifyDialog::showEvent(QShowEvent* event) {
    TQZDialogForm::showEvent(event);
    // Grows or shrinks the dialog by the difference between the page's own size and the real tab
    // area. With a dialog of 560 x 520, a page of 600 x 400 and an area of 530 x 380 it becomes
    // 630 x 540. Clearing m_frameDesignSize makes it invalid, so showing the dialog again does not
    // repeat the correction.
    if (m_frameDesignSize.isValid() && SettingsFrame && SettingsFrame->ResizesParentForm()) {
        // Every page of the tab widget has the client area of the current one.
        const QSize client = PageControl->currentWidget()->contentsRect().size();
        resize(width() + m_frameDesignSize.width() - client.width(),
               height() + m_frameDesignSize.height() - client.height());
        m_frameDesignSize = QSize();
    }
    // Comes after the correction above, since a fixed size would otherwise hold the dialog at its
    // size from before the page was fitted.
    if (!Sizeable) setFixedSize(size());
}

void TQZAlarmModifyDialog::CreateSettingsFrame() {
    const TQZAlarmSettingsFrameClass frameClass =
        Kind == aokDetector ? GetAlarmDetectorFrameClass(ClassName) : GetAlarmActionFrameClass(ClassName);
    // A class without a page is not an error. SettingsFrame stays null, Load hides the kind tab,
    // WriteDefinition leaves the stored settings as they are and TestAction uses them.
    if (!frameClass) return;
    TQZAlarmSettingsFrameArgs args;
    args.Parent = KindTab;
    args.DefinitionData = Definition;
    args.ReadOnly = ReadOnly;
    args.StatusBar = StatusBar;
    args.ModifyDialog = this;
    args.RequestDelay = PageRequestDelay;
    // A hidden tab widget has not laid out its pages yet, so the page's growing of the dialog is redone with
    // the real client area when the dialog shows.
    const QSize before = size();
    try {
        // The connection is passed as a function, so none is made here for a page that does not
        // ask for it.
        SettingsFrame = CreateAlarmSettingsFrame(
            frameClass, args, [this]() { return CreateFrameSiteConnection(GetSiteConnection()); });
        // Read before the dialog goes back to its old size, which could lay the page out anew;
        // showEvent needs the size the page had after its creation.
        m_frameDesignSize = SettingsFrame->size();
        resize(before);
    } catch (const std::exception& e) {
        // The cause rides along (nested), for a caller that tells the operator in plain words.
        std::throw_with_nested(EQZAlarmDetectorSettingsFrame(
            "Cannot create " + frameClass.ClassName +
            " settings frame: " + Format("%s: %s", {ExceptionClassName(e), std::string(e.what())})));
    }
}

// ---------------------------------------------------------------------------------------------------------
// Lists

IQZDataPtr TQZAlarmModifyDialog::IDList(const char* key) {
    // Gives the tree stored under key and first adds an empty one when the record has none, so the
    // caller does not have to deal with null. WriteServers uses it for the "Servers" tree.
    IQZDataPtr list = QZAlarmRead::Tree(*Definition, key);
    if (!list) {
        list = CreateQZData();
        Definition->SetQZData(key, list);
    }
    return list;
}

// A detector links to partitions and a partition to actions, so one choice on Kind serves both
// lists.
std::vector<TQZAlarmObjectName> TQZAlarmModifyDialog::LinkedNames() {
    return Kind == aokDetector ? GetPartitionNames(*AlarmManager()) : GetActionNames(*AlarmManager());
}

// Shows the linked objects in the order of the names answer, not in the order of the links. A
// linked ID with no known name gets no row, and because WriteDefinition saves what ListIDs reads
// from the rows, such an ID is not written back. The IDs in select are highlighted.
void TQZAlarmModifyDialog::FillLinkedList(QTreeWidget* list, const std::vector<TGUID>& select) {
    const std::vector<TGUID> linked = DefinitionLinkedIDs(*Definition, Kind);
    list->clear();
    for (const TQZAlarmObjectName& name : LinkedNames()) {
        if (!Contains(linked, name.ID)) continue;
        auto* row = new QTreeWidgetItem(list, {QText(name.DisplayName), QText(name.Description)});
        row->setData(0, kIDRoleAlarmModifyDialog, QText(GUIDToName(name.ID)));
        row->setSelected(Contains(select, name.ID));
    }
}

void TQZAlarmModifyDialog::AddToLinkedList() {
    QTreeWidget* list = Kind == aokDetector ? PartitionsList : ActionsList;
    // The pick dialog takes the raw answer, so the names are requested here and not taken from
    // LinkedNames.
    IQZDataPtr names = AlarmManager()->CallProc(Kind == aokDetector ? "GetPartitionNames" : "GetActionNames",
                                                nullptr, kAlarmManagerTimeout);
    std::vector<TGUID> linked = DefinitionLinkedIDs(*Definition, Kind);
    // The pick dialog gets a copy to work on, while linked keeps the present links. The merge
    // below can therefore just add: {A, B} with {B, C} chosen becomes {A, B, C}, and links are
    // removed by RemoveFromList alone. Cancelling returns before anything is written.
    std::vector<TGUID> chosen = linked;
    if (!TQZAlarmModifyListAddDialog::Execute(Kind == aokDetector ? lakPartitions : lakActions, names,
                                              chosen))
        return;
    for (const TGUID& id : chosen)
        AppendOnce(linked, id);
    // Stored before the list is filled again, because FillLinkedList reads the linked IDs from
    // Definition.
    SetDefinitionLinkedIDs(*Definition, Kind, linked);
    list->clearSelection();
    FillLinkedList(list, chosen);
    list->setFocus();
}

// Loads the users anew, then adds a row for each whose ID is in "NotifyUserIDs". The IDs in select
// are highlighted, which is how AddUsers points out what was chosen.
void TQZAlarmModifyDialog::FillUsers(const std::vector<TGUID>& select) {
    auto security = GetSecurityManager(GetSiteConnection());
    security->LoadUsers();
    const std::vector<TGUID> ids = ReadIDs(*Definition, "NotifyUserIDs");
    UsersList->clear();
    for (const IQZSecurityUserPtr& user : security->GetUsers()) {
        if (!Contains(ids, user->GetID())) continue;
        auto* row =
            new QTreeWidgetItem(UsersList, {QText(user->GetDescription()), QText(user->GetRoleName())});
        row->setData(0, kIDRoleAlarmModifyDialog, QText(GUIDToName(user->GetID())));
        row->setSelected(Contains(select, user->GetID()));
    }
}

// Works as FillUsers does, with "NotifyRoleIDs" and the roles of the security manager. A stored ID
// without a matching role gets no row.
void TQZAlarmModifyDialog::FillRoles(const std::vector<TGUID>& select) {
    auto security = GetSecurityManager(GetSiteConnection());
    security->LoadRoles();
    const std::vector<TGUID> ids = ReadIDs(*Definition, "NotifyRoleIDs");
    RolesList->clear();
    for (const IQZSecurityRolePtr& role : security->GetRoles()) {
        if (!Contains(ids, role->GetID())) continue;
        auto* row = new QTreeWidgetItem(RolesList, {QText(role->GetName())});
        row->setData(0, kIDRoleAlarmModifyDialog, QText(GUIDToName(role->GetID())));
        row->setSelected(Contains(select, role->GetID()));
    }
}

void TQZAlarmModifyDialog::AddUsers() {
    auto security = GetSecurityManager(GetSiteConnection());
    std::vector<TGUID> ids = ReadIDs(*Definition, "NotifyUserIDs");
    // As with linked objects, the choice is merged into the present IDs and can just add to them.
    // The IDs are written before FillUsers runs, because it reads them from Definition.
    std::vector<TGUID> chosen = ids;
    if (!TQZAlarmModifyUsersAddDialog::Execute(*security, chosen)) return;
    for (const TGUID& id : chosen)
        AppendOnce(ids, id);
    WriteIDs(*Definition, "NotifyUserIDs", ids);
    FillUsers(chosen);
    UsersList->setFocus();
}

void TQZAlarmModifyDialog::AddRoles() {
    auto security = GetSecurityManager(GetSiteConnection());
    IQZDataPtr answer = security->CallProc("GetRoles", nullptr, kAlarmManagerTimeout);
    // The roles answer names each record by its ID text; unnamed records are named by their "RoleID".
    IQZDataPtr names = CreateQZData();
    for (int32_t i = 0; answer && i < answer->GetCount(); ++i) {
        // Entries of the answer that are not records cannot describe a role and are passed over.
        if (answer->GetDataTypeByIndex(i) != dtQZData) continue;
        IQZDataPtr record = answer->GetQZDataByIndex(i);
        std::string name = answer->GetName(i);
        if (name.empty() && record) name = GUIDToName(QZAlarmRead::GUID(*record, "RoleID"));
        names->SetQZData(name, record);
    }
    std::vector<TGUID> ids = ReadIDs(*Definition, "NotifyRoleIDs");
    std::vector<TGUID> chosen = ids;
    if (!TQZAlarmModifyListAddDialog::Execute(lakRoles, names, chosen)) return;
    for (const TGUID& id : chosen)
        AppendOnce(ids, id);
    // FillRoles reads the IDs back from Definition, so they have to be stored first.
    WriteIDs(*Definition, "NotifyRoleIDs", ids);
    FillRoles(chosen);
    RolesList->setFocus();
}

void TQZAlarmModifyDialog::RemoveFromList(QTreeWidget* list) {
    // A copy of the selection, which stays usable while the loop below deletes the rows. An empty
    // selection is reported to the operator and changes nothing.
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty()) {
        ShowError("You have to select items before removing from the list.");
        return;
    }
    const bool yes =
        selected.size() == 1
            ? ConfirmFmt("Are you sure you want to remove the selected item from the list?\r\n(%s)",
                         {selected.front()->text(0).toStdString()}, mbYes, mbYesNo, mrYes)
            : Confirm("Are you sure you want to remove the selected items from the list?", mbYes, mbYesNo,
                      mrYes);
    if (!yes) return;
    // The widget decides which list of the record is changed. The roles list is the last case and
    // has no test of its own, so a further list needs a branch here, or its removals would go to
    // "NotifyRoleIDs".
    const char* key = list == PartitionsList ? "Partitions"
                      : list == ActionsList  ? "Actions"
                      : list == UsersList    ? "NotifyUserIDs"
                                             : "NotifyRoleIDs";
    std::vector<TGUID> ids = ReadIDs(*Definition, key);
    for (QTreeWidgetItem* row : selected) {
        // The ID has to be read before the row is deleted. Deleting a QTreeWidgetItem also takes
        // it out of its tree, so no separate removal is needed.
        const TGUID id = NameToGUID(row->data(0, kIDRoleAlarmModifyDialog).toString().toStdString());
        if (auto it = std::find(ids.begin(), ids.end(), id); it != ids.end()) ids.erase(it);
        delete row;
    }
    // Changes the dialog's record just now; the server gets the removal with the next
    // WriteDefinition.
    WriteIDs(*Definition, key, ids);
}

// The IDs of all rows from top to bottom, selected or not and each one once. WriteDefinition saves
// these as the links, users and roles of the object.
std::vector<TGUID> TQZAlarmModifyDialog::ListIDs(QTreeWidget* list) const {
    std::vector<TGUID> ids;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        AppendOnce(
            ids,
            NameToGUID(list->topLevelItem(i)->data(0, kIDRoleAlarmModifyDialog).toString().toStdString()));
    return ids;
}

QTreeWidgetItem* TQZAlarmModifyDialog::RowOf(QTreeWidget* list, const TGUID& id) const {
    const QString name = QText(GUIDToName(id));
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->data(0, kIDRoleAlarmModifyDialog).toString() == name)
            return list->topLevelItem(i);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Messages

void TQZAlarmModifyDialog::FillMessages() {
    // Filling raises itemChanged for the rows, and the flag keeps the handler from taking this for
    // the operator's edits. Clearing the tree deletes the old rows, so m_lastClickedMessage must
    // not go on pointing to one of them.
    m_fillingMessages = true;
    MessagesTree->clear();
    m_lastClickedMessage = nullptr;
    QFont bold = MessagesTree->font();
    bold.setBold(true);
    auto group = [&](const char* caption) {
        auto* row = new QTreeWidgetItem(MessagesTree, {QString::fromLatin1(caption)});
        row->setFirstColumnSpanned(true);
        row->setFont(0, bold);
        row->setForeground(0, Qt::black);
        for (int column = 0; column < 4; ++column)
            row->setBackground(column, QColor(0xF7, 0xF7, 0xF7));
        // Enabled is the sole flag, so a group row can be neither selected, edited nor checked.
        row->setFlags(Qt::ItemIsEnabled);
        return row;
    };
    NormalEventsRow = group("Normal events");
    TechnicalEventsRow = group("Technical events");
    IQZDataPtr messages = QZAlarmRead::Tree(*Definition, "EventMessages");
    for (int32_t i = 0; messages && i < messages->GetCount(); ++i) {
        if (messages->GetDataTypeByIndex(i) != dtQZData) continue;
        auto message = TQZAlarmEventMessage::CreateFromQZData(*messages->GetQZDataByIndex(i));
        const std::string registered = RegisteredText(message->GetMessageCode());
        // Column 2 shows the registered text when the message has none of its own, but
        // kMessageTextRole keeps the empty text. This way WriteEventMessages can tell a message
        // left at its default from a redefined one.
        const std::string text = message->GetMessageText();
        auto* row = new TMessageItem(IsTechnicalMessage(message->GetMessageCode()) ? TechnicalEventsRow
                                                                                   : NormalEventsRow,
                                     QStringList{QString::number(message->GetEventCode()), QText(registered),
                                                 QText(text.empty() ? registered : text), QString()});
        row->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
        row->setData(0, kEventCodeRole, message->GetEventCode());
        row->setData(0, kMessageCodeRole, message->GetMessageCode());
        row->setData(0, kMessageTextRole, QText(text));
        row->setData(0, kFilterOutRole, message->GetFilterOut());
        // The editable flag holds for the row and not for one column; MessageClicked limits
        // editing to column 2. Without the flag editItem would open nothing.
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable |
                      Qt::ItemIsUserCheckable);
        row->setCheckState(3, message->GetEventType() == etAlarm ? Qt::Checked : Qt::Unchecked);
    }
    TechnicalEventsRow->setHidden(TechnicalEventsRow->childCount() == 0);
    NormalEventsRow->setExpanded(true);
    TechnicalEventsRow->setExpanded(true);
    // Columns 1 and 2 narrow to their widest text when that is narrower than their design width.
    const QFontMetrics metrics(MessagesTree->font());
    // The header text counts too, and 16 pixels are added as margin. A widest text of 120 pixels
    // gives a column of 136; one of 250 would give 266 and is held at the design width of 200.
    for (int column : {1, 2}) {
        int widest = metrics.horizontalAdvance(MessagesTree->headerItem()->text(column));
        for (QTreeWidgetItem* g : {NormalEventsRow, TechnicalEventsRow})
            for (int i = 0; i < g->childCount(); ++i)
                widest = std::max(widest, metrics.horizontalAdvance(g->child(i)->text(column)));
        MessagesTree->setColumnWidth(column, std::min(widest + 16, kMessageColumnWidths[column]));
    }
    m_fillingMessages = false;
}

QTreeWidgetItem* TQZAlarmModifyDialog::MessageRow(int32_t eventCode) const {
    for (QTreeWidgetItem* g : {NormalEventsRow, TechnicalEventsRow}) {
        for (int i = 0; g && i < g->childCount(); ++i)
            if (g->child(i)->data(0, kEventCodeRole).toInt() == eventCode) return g->child(i);
    }
    return nullptr;
}

// The row is remembered after a click on any column, so a click on its code followed by one on its
// redefined text opens the editor. A first click on the text just marks the row, and a click on a
// group row forgets the last one.
void TQZAlarmModifyDialog::MessageClicked(QTreeWidgetItem* item, int column) {
    // A click on "Redefine message" of the row already selected starts editing.
    if (item && item->parent() && column == 2 && item == m_lastClickedMessage)
        MessagesTree->editItem(item, 2);
    m_lastClickedMessage = item && item->parent() ? item : nullptr;
}

// Keeps an own text just when it differs from the registered one. With "Motion" registered, typing
// "Motion" or clearing the field both store an empty text and show "Motion", while "Motion at
// gate" is stored and shown as typed.
void TQZAlarmModifyDialog::SetRedefinedMessage(QTreeWidgetItem* row, const std::string& text) {
    const std::string registered = row->text(1).toStdString();
    const std::string stored = text == registered ? std::string() : text;
    // Setting the text of column 2 raises itemChanged again; without the flag the handler would
    // call this method from within itself.
    m_fillingMessages = true;
    row->setData(0, kMessageTextRole, QText(stored));
    row->setText(2, QText(stored.empty() ? registered : stored));
    m_fillingMessages = false;
}

// Rebuilds the messages from the rows, the normal group first and each group in its present order.
// Event code, message code, own text and FilterOut come from the data of column 0 and not from the
// visible cells, which may show the registered text.
void TQZAlarmModifyDialog::WriteEventMessages() {
    std::vector<TQZAlarmEventMessageRow> rows;
    for (QTreeWidgetItem* g : {NormalEventsRow, TechnicalEventsRow}) {
        for (int i = 0; g && i < g->childCount(); ++i) {
            QTreeWidgetItem* item = g->child(i);
            TQZAlarmEventMessageRow row;
            row.EventCode = item->data(0, kEventCodeRole).toInt();
            row.MessageCode = item->data(0, kMessageCodeRole).toInt();
            row.MessageText = item->data(0, kMessageTextRole).toString().toStdString();
            row.Alarm = item->checkState(3) == Qt::Checked;
            row.FilterOut = item->data(0, kFilterOutRole).toBool();
            rows.push_back(row);
        }
    }
    WriteDetectorEventMessages(*Definition, rows);
}

// ---------------------------------------------------------------------------------------------------------
// Servers and event filter

void TQZAlarmModifyDialog::FillServers() {
    auto siteManager = GetSiteManager(GetSiteConnection());
    // Uses the servers the site manager already holds and loads them just when it holds none.
    TQZSiteServerRecordArray servers = siteManager->GetServers();
    if (servers.empty()) {
        siteManager->LoadServers();
        servers = siteManager->GetServers();
    }
    IQZDataPtr stored = QZAlarmRead::Tree(*Definition, "Servers");
    const std::vector<TGUID> ids = stored ? ReadIDs(*stored, "ServerIDs") : std::vector<TGUID>{};
    ServersList->clear();
    for (const IQZSiteServerPtr& server : servers) {
        auto* row =
            new QTreeWidgetItem(ServersList, {QText(server->GetName()), QText(server->GetDescription())});
        row->setData(0, kIDRoleAlarmModifyDialog, QText(GUIDToName(server->GetID())));
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        // A stored server ID that matches no known server has no row to check, so WriteServers
        // does not write it back.
        row->setCheckState(0, Contains(ids, server->GetID()) ? Qt::Checked : Qt::Unchecked);
    }
}

// Disabling the list does not clear its checks. WriteServers saves the checked servers in every
// mode, so they are there again when the operator returns to the specified servers.
void TQZAlarmModifyDialog::UpdateServersEnabled() {
    const bool specified = ServersMode->checkedId() == smSpecifiedServers;
    ServersList->setEnabled(specified);
    ServersLabel->setEnabled(specified);
}

void TQZAlarmModifyDialog::WriteServers() {
    IQZDataPtr servers = IDList("Servers");
    // With no button checked the ID is -1, and the mode stored in the record stays as it was. The
    // upper bound keeps the index inside the names of the five modes.
    if (const int mode = ServersMode->checkedId(); mode >= 0 && mode < 5)
        servers->SetString("Mode", std::string(kActionExecuteServersModeNames[mode]));
    std::vector<TGUID> ids;
    for (int i = 0; i < ServersList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = ServersList->topLevelItem(i);
        if (row->checkState(0) == Qt::Checked)
            AppendOnce(ids, NameToGUID(row->data(0, kIDRoleAlarmModifyDialog).toString().toStdString()));
    }
    WriteIDs(*servers, "ServerIDs", ids);
}

void TQZAlarmModifyDialog::LoadEventFilter() {
    // ServerDetectorClasses, the local class names and the combo box are filled in the same order,
    // so one index means the same class in all three. SelectFilterClass and WriteEventFilter rely
    // on this.
    AlarmManager()->GetServerDetectorClasses(ServerDetectorClasses);
    DetectorClassCombo->clear();
    EventCodeCombo->clear();
    std::vector<std::string> classNames;
    for (const auto& descriptor : ServerDetectorClasses) {
        classNames.push_back(descriptor->GetClassName());
        DetectorClassCombo->addItem(QText(descriptor->GetClassCaption()));
    }
    // Qt selects the first item added to an empty combo box. This undoes it, so that an action
    // without a stored class shows none and WriteEventFilter does not save one by accident.
    DetectorClassCombo->setCurrentIndex(-1);
    const TQZAlarmEventFilterChoice choice = ReadActionEventFilter(*Definition, classNames);
    FilterEnabledCheck->setChecked(choice.DetectorClassesEnabled);
    if (choice.DetectorClass.empty()) return;
    const auto found = std::find(classNames.begin(), classNames.end(), choice.DetectorClass);
    if (found == classNames.end()) return;
    // Fills the event codes of the class, so it must run before the stored code is looked up. A
    // code the class does not have leaves the first entry selected.
    SelectFilterClass(int(found - classNames.begin()));
    if (choice.EventCode) {
        const int index = EventCodeCombo->findData(*choice.EventCode);
        if (index >= 0) EventCodeCombo->setCurrentIndex(index);
    }
}

// Runs for the operator's choice and for the stored filter alike. An index outside the loaded
// classes, such as -1 for no choice, changes nothing.
void TQZAlarmModifyDialog::SelectFilterClass(int index) {
    if (index < 0 || size_t(index) >= ServerDetectorClasses.size()) return;
    DetectorClassCombo->setCurrentIndex(index);
    // The chosen code is remembered before the combo box is cleared, so that it can be found again
    // among the codes of the new class.
    const int previousIndex = EventCodeCombo->currentIndex();
    const QVariant previousCode = EventCodeCombo->currentData();
    EventCodeCombo->clear();
    FilterMessages.clear();
    ServerDetectorClasses[size_t(index)]->GetEventMessages()->GetMessages(FilterMessages);
    for (const IQZAlarmEventMessagePtr& message : FilterMessages) {
        const std::string own = message->GetMessageText();
        // The message's own text has priority; the registered text of its code is used when that
        // is empty. The event code goes along as item data, so searching and saving do not depend
        // on the caption.
        const std::string text = own.empty() ? RegisteredText(message->GetMessageCode()) : own;
        EventCodeCombo->addItem(QText(Format("%d - %s", {message->GetEventCode(), text})),
                                message->GetEventCode());
    }
    // Keeps the event code across a change of class where possible. If the third entry with code 7
    // was chosen and the new class has code 7 too, that entry is selected again, otherwise the
    // first. The first entry is not carried over, as it is also what is selected by default. A
    // class without messages gives -1.
    const int again = previousIndex > 0 ? EventCodeCombo->findData(previousCode) : -1;
    EventCodeCombo->setCurrentIndex(again >= 0 ? again : (EventCodeCombo->count() > 0 ? 0 : -1));
}

// The combo box shows captions, but the record gets the class name found by the shared index.
// Without a chosen class neither class nor code is set, though the state of the check box is still
// passed on.
void TQZAlarmModifyDialog::WriteEventFilter() {
    TQZAlarmEventFilterChoice choice;
    choice.DetectorClassesEnabled = FilterEnabledCheck->isChecked();
    const int index = DetectorClassCombo->currentIndex();
    if (index >= 0 && size_t(index) < ServerDetectorClasses.size()) {
        choice.DetectorClass = ServerDetectorClasses[size_t(index)]->GetClassName();
        if (EventCodeCombo->currentIndex() >= 0) choice.EventCode = EventCodeCombo->currentData().toInt();
    }
    WriteActionEventFilter(*Definition, choice);
}

// ---------------------------------------------------------------------------------------------------------
// Saving and tests

void TQZAlarmModifyDialog::WriteDefinition() {
    // An action the servers could not carry out is refused before anything changes or is sent; the kind
    // tab shows the field to fill in.
    if (auto* action = dynamic_cast<TQZAlarmActionSettingsFrame*>(SettingsFrame)) {
        try {
            action->CheckEditedConfig();
        } catch (const EQZAlarmActionSettingsFrame&) {
            // Shown now, the page can put the focus on its field (a hidden field takes none).
            PageControl->setCurrentWidget(KindTab);
            // The check is repeated just for its effect on the focus, so its second exception is
            // dropped.
            try {
                action->CheckEditedConfig();
            } catch (const EQZAlarmActionSettingsFrame&) {
            }
            // Passes on the exception of the first check, so that the caller can show it; after OK
            // this also keeps the dialog open.
            throw;
        }
    }
    // The record changes from here on, after the check above has passed. It is sent as a whole at
    // the end.
    Definition->SetString("DisplayName", NameEdit->text().toStdString());
    Definition->SetString("Description", DescriptionEdit->text().toStdString());
    Definition->SetBoolean("Enabled", EnabledCheck->isChecked());
    if (Kind == aokDetector) {
        // The links are taken from the rows, which show what was added and removed since loading.
        SetDefinitionLinkedIDs(*Definition, Kind, ListIDs(PartitionsList));
        WriteEventMessages();
        if (SettingsFrame) {
            try {
                // If the page fails to give its settings, the error is logged, the record keeps
                // its earlier "Parameters" and the other changes are still saved.
                Definition->SetQZData("Parameters", SettingsFrame->GetSettingsData());
            } catch (const std::exception& e) {
                DebugPrint(std::string("Error in AlarmDetectorSettingsFrame: ") + e.what());
            }
        }
    } else if (Kind == aokPartition) {
        SetDefinitionLinkedIDs(*Definition, Kind, ListIDs(ActionsList));
        WriteIDs(*Definition, "NotifyUserIDs", ListIDs(UsersList));
        WriteIDs(*Definition, "NotifyRoleIDs", ListIDs(RolesList));
        Definition->SetBoolean("EnableScheduling", EnableSchedulingCheck->isChecked());
        WritePartitionSchedule(*Definition, ScheduleGrid->Hours());
    } else {
        if (SettingsFrame) {
            try {
                // The same as for a detector, but an action keeps its settings under "Config".
                Definition->SetQZData("Config", SettingsFrame->GetSettingsData());
            } catch (const std::exception& e) {
                DebugPrint(std::string("Error in AlarmActionSettingsFrame: ") + e.what());
            }
        }
        WriteServers();
        WriteEventFilter();
    }
    // A failure comes out as an exception: after OK the close query keeps the dialog open, and
    // ApplyClicked shows the message. The controls still hold the edits, so the operator can try
    // again.
    ModifyAlarmObject(*AlarmManager(), Kind, Definition);
}

// Saves in the same way as OK, but the dialog stays open and the operator can go on editing.
void TQZAlarmModifyDialog::ApplyClicked() {
    try {
        WriteDefinition();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// Partitions have no test, and Load hides the button for them. The test methods catch Exception
// themselves; other standard exceptions end up in the handler here.
void TQZAlarmModifyDialog::TestClicked() {
    try {
        if (Kind == aokDetector)
            TestDetector();
        else if (Kind == aokAction)
            TestAction();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZAlarmModifyDialog::TestDetector() {
    try {
        auto manager = AlarmManager();
        if (!manager->FindDetector(ObjectID)) {
            // A detector created just now: save it and let the list learn it.
            WriteDefinition();
            manager->LoadDetectors(false);
            // Looks the detector up again after saving and loading, because the test request
            // refers to it by ID and makes no sense for one the manager still does not know.
            if (!manager->FindDetector(ObjectID)) {
                ShowError("Detector not created");
                return;
            }
        }
        // Stays empty for classes that do not read licence plates. TestPlate remembers the last
        // plate entered and offers it at the next test.
        std::string plate;
        if (IsLPRClass(ClassName)) {
            std::string value = TestPlate;
            if (InputQuery("Detector test", "Enter license plate for test event:", value)) {
                TestPlate = value;
                plate = value;
            }
        }
        // The request carries the ID, the class and the plate but no settings from the dialog, so
        // edits of an existing detector that were not applied are not part of it.
        TestDetectorConfig(*manager, TestDetectorConfigRequest(ObjectID, ClassName, plate));
        ShowInfo("Detector successfully tested.");
    } catch (const Exception& e) {
        DebugPrint(std::string("Detector test failed: ") + e.what());
        ShowErrorFmt("Detector test failed: %s", {std::string(e.what())});
    }
}

void TQZAlarmModifyDialog::TestAction() {
    try {
        // A separate record receives the page's settings, so testing an action leaves Definition
        // unchanged.
        IQZDataPtr action = CreateQZData();
        if (SettingsFrame) {
            SettingsFrame->WriteToDefinition(action);
        } else {
            // A class without a settings page is tested with its stored configuration.
            IQZDataPtr config = CreateQZData();
            if (IQZDataPtr stored = QZAlarmRead::Tree(*Definition, "Config")) config->Assign(stored);
            action->SetQZData("Config", config);
        }
        IQZDataPtr config = QZAlarmRead::Tree(*action, "Config");
        // Name and description come from the edit fields and the configuration from the page, so
        // an action can be tried out before it is saved. This differs from a detector, which has
        // to exist on the server first.
        TestActionConfig(*AlarmManager(), TestActionConfigRequest(ObjectID, NameEdit->text().toStdString(),
                                                                  DescriptionEdit->text().toStdString(),
                                                                  config ? config : CreateQZData()));
        ShowInfo("Action successfully tested.");
    } catch (const Exception& e) {
        DebugPrint(std::string("Action test failed: ") + e.what());
        ShowErrorFmt("Action test failed: %s", {std::string(e.what())});
    }
}

#include "moc_QZAlarmModifyDialog.cpp"
