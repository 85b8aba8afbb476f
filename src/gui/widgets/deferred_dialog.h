#pragma once

#include <QDialog>

// A secondary window whose controls are built when first needed: when it is first shown, or
// when code first reaches one of its controls. Every window exists from start-up, and most
// runs never open most of them; what start-up gives them waits in plain members meanwhile.
class DeferredDialog : public QDialog {
    Q_OBJECT
public:
    explicit DeferredDialog(QWidget* parent = nullptr) : QDialog(parent) {}

    // Builds the controls once; later calls do nothing.
    void EnsureBuilt() {
        if (built)
            return;
        built = true;
        BuildControls();
    }
    // Whether the controls exist.
    bool ControlsBuilt() const { return built; }

    // Built before the dialog shows itself: its default button and first focus come from the
    // controls.
    void setVisible(bool visible) override {
        if (visible)
            EnsureBuilt();
        QDialog::setVisible(visible);
    }

protected:
    // Creates the controls, with what the plain members hold.
    virtual void BuildControls() = 0;

private:
    bool built = false;
};

// A control of a DeferredDialog, used as a pointer to it: reaching it builds the dialog's
// controls first.
template <class T> class DeferredControl {
public:
    explicit DeferredControl(DeferredDialog* owner) : owner(owner) {}
    DeferredControl(const DeferredControl&) = delete;
    DeferredControl& operator=(const DeferredControl&) = delete;

    // Set by the dialog's BuildControls.
    DeferredControl& operator=(T* created) {
        control = created;
        return *this;
    }

    T* get() const {
        owner->EnsureBuilt();
        return control;
    }
    T* operator->() const { return get(); }
    operator T*() const { return get(); }

private:
    DeferredDialog* owner;
    T* control = nullptr;
};
