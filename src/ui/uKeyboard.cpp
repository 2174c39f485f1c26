#include "uKeyboard.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>

#include <functional>
#include <set>
#include <vector>

namespace kivo {

namespace {

// One control that takes a mnemonic: how to read and write its text.
struct TMnemonicItem {
    std::function<QString()> Get;
    std::function<void(const QString&)> Set;
};

bool Excluded(const QObject* AObject) {
    return AObject->property("kivoNoMnemonic").toBool();
}

// A page of a tab or stack, or a panel marked as one of several shown in turn:
// what is inside never shows together with what is inside its siblings.
bool IsScope(const QWidget* AWidget) {
    if (AWidget->property("kivoPanel").toBool())
        return true;
    return qobject_cast<const QStackedWidget*>(AWidget->parentWidget()) != nullptr;
}

QString WithMark(const QString& APlain, qsizetype AAt) {
    QString result = APlain;
    result.replace(QStringLiteral("&"), QStringLiteral("&&"));
    // Every "&" before AAt was doubled.
    qsizetype shift = 0;
    for (qsizetype i = 0; i < AAt; ++i)
        if (APlain[i] == QLatin1Char('&'))
            ++shift;
    result.insert(AAt + shift, QLatin1Char('&'));
    return result;
}

// Gives AItems marks that are not in AUsed, adding the ones it takes.
void AssignGroup(const std::vector<TMnemonicItem>& AItems, std::set<QChar>& AUsed) {
    std::vector<const TMnemonicItem*> open;
    // Marks already there come first, so a designed one is never taken by another.
    for (const TMnemonicItem& item : AItems) {
        const QString text = item.Get();
        const QChar mark = MnemonicOf(text);
        if (!mark.isNull() && AUsed.insert(mark).second)
            continue;
        if (StripMnemonic(text).trimmed().isEmpty())
            continue;
        open.push_back(&item);
    }
    for (const TMnemonicItem* item : open) {
        const QString plain = StripMnemonic(item->Get());
        qsizetype chosen = -1;
        for (int pass = 0; pass < 2 && chosen < 0; ++pass) {
            for (qsizetype i = 0; i < plain.size(); ++i) {
                const QChar c = plain[i];
                if (!c.isLetterOrNumber())
                    continue;
                const bool wordStart = i == 0 || !plain[i - 1].isLetterOrNumber();
                if (pass == 0 && !wordStart)
                    continue;
                if (AUsed.count(c.toLower()) != 0)
                    continue;
                chosen = i;
                break;
            }
        }
        if (chosen < 0) {
            item->Set(plain); // no letter left: better none than a second one
            continue;
        }
        AUsed.insert(plain[chosen].toLower());
        item->Set(WithMark(plain, chosen));
    }
}

// The items AWidget itself offers: a button's text, a field label's text (a label
// without a buddy has nothing to jump to), each tab, each entry of a menu bar.
// False when what is inside AWidget is not to be looked at (a menu bar's menus
// get their marks of their own).
bool AddOwnItems(QWidget* AWidget, std::vector<TMnemonicItem>& AItems) {
    if (auto* button = qobject_cast<QAbstractButton*>(AWidget)) {
        AItems.push_back({[button] { return button->text(); },
                          [button](const QString& AText) { button->setText(AText); }});
    } else if (auto* label = qobject_cast<QLabel*>(AWidget)) {
        if (label->buddy() != nullptr)
            AItems.push_back({[label] { return label->text(); },
                              [label](const QString& AText) { label->setText(AText); }});
    } else if (auto* tabs = qobject_cast<QTabBar*>(AWidget)) {
        for (int i = 0; i < tabs->count(); ++i)
            AItems.push_back({[tabs, i] { return tabs->tabText(i); },
                              [tabs, i](const QString& AText) { tabs->setTabText(i, AText); }});
    } else if (auto* bar = qobject_cast<QMenuBar*>(AWidget)) {
        for (QAction* action : bar->actions())
            if (!action->isSeparator() && !Excluded(action))
                AItems.push_back({[action] { return action->text(); },
                                  [action](const QString& AText) { action->setText(AText); }});
        return false;
    }
    return true;
}

// The items of what is inside AWidget, and the scopes found there (their items
// are assigned apart, see AssignScope).
void CollectWidgetItems(QWidget* AWidget, std::vector<TMnemonicItem>& AItems,
                        std::vector<QWidget*>& AScopes) {
    for (QObject* child : AWidget->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr || widget->isWindow() || Excluded(widget))
            continue;
        if (IsScope(widget)) {
            AScopes.push_back(widget);
            continue;
        }
        if (AddOwnItems(widget, AItems))
            CollectWidgetItems(widget, AItems, AScopes);
    }
}

void AssignScope(QWidget* AScope, std::set<QChar> AUsed) {
    std::vector<TMnemonicItem> items;
    std::vector<QWidget*> scopes;
    CollectWidgetItems(AScope, items, scopes);
    AssignGroup(items, AUsed);
    for (QWidget* scope : scopes)
        AssignScope(scope, AUsed);
}

void AssignMenu(QMenu* AMenu) {
    if (Excluded(AMenu))
        return;
    std::vector<TMnemonicItem> items;
    for (QAction* action : AMenu->actions()) {
        if (action->isSeparator() || Excluded(action))
            continue;
        items.push_back({[action] { return action->text(); },
                         [action](const QString& AText) { action->setText(AText); }});
        if (QMenu* sub = action->menu())
            AssignMenu(sub);
    }
    std::set<QChar> used;
    AssignGroup(items, used);
}

class TAltKeyGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
        if (AEvent->type() != QEvent::KeyPress)
            return QObject::eventFilter(AWatched, AEvent);
        const auto* key = static_cast<QKeyEvent*>(AEvent);
        const Qt::KeyboardModifiers mods = key->modifiers();
        // Alt with Control is AltGr on Windows: it types characters.
        if (mods.testFlag(Qt::AltModifier) && !mods.testFlag(Qt::ControlModifier) &&
            !key->text().isEmpty() && key->text().at(0).isPrint())
            return true;
        return QObject::eventFilter(AWatched, AEvent);
    }
};

} // namespace

QString StripMnemonic(const QString& AText) {
    QString result;
    result.reserve(AText.size());
    for (qsizetype i = 0; i < AText.size(); ++i) {
        if (AText[i] == QLatin1Char('&')) {
            if (i + 1 < AText.size() && AText[i + 1] == QLatin1Char('&')) {
                result += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        result += AText[i];
    }
    return result;
}

QChar MnemonicOf(const QString& AText) {
    for (qsizetype i = 0; i + 1 < AText.size(); ++i) {
        if (AText[i] != QLatin1Char('&'))
            continue;
        if (AText[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return AText[i + 1].toLower();
    }
    return QChar();
}

void AssignMnemonics(QWidget* AWindow) {
    if (AWindow == nullptr)
        return;
    AssignScope(AWindow, {});
    if (auto* main = qobject_cast<QMainWindow*>(AWindow))
        for (QAction* action : main->menuBar()->actions())
            if (QMenu* menu = action->menu())
                AssignMenu(menu);
}

void AssignMenuMnemonics(QMenu* AMenu) {
    if (AMenu != nullptr)
        AssignMenu(AMenu);
}

void GuardAltKeys(QWidget* AWindow) {
    if (AWindow == nullptr)
        return;
    const QString name = QStringLiteral("kivoAltKeyGuard");
    QObject* guard = AWindow->findChild<QObject*>(name, Qt::FindDirectChildrenOnly);
    if (guard == nullptr) {
        guard = new TAltKeyGuard(AWindow);
        guard->setObjectName(name);
    }
    for (QLineEdit* edit : AWindow->findChildren<QLineEdit*>()) {
        edit->removeEventFilter(guard);
        edit->installEventFilter(guard);
    }
    for (QComboBox* combo : AWindow->findChildren<QComboBox*>()) {
        combo->removeEventFilter(guard);
        combo->installEventFilter(guard);
    }
}

} // namespace kivo
