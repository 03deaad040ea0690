#pragma once
// A control centre without items: every page may be left, nothing registers, no page is active. The System
// Configuration frame uses it until the system configuration installs its own centre; a test derives from
// it and overrides only what it records or refuses.
#include <string>

#include "shell/window/QZSystemSettingsFrame.h"

class TQZNullControlCenter : public TQZInterfacedObject, public IQZControlCenter {
  public:
    bool ReleaseActivePage() override { return true; }
    bool SaveSelectionAndRelease() override { return true; }
    void RestoreSelection() override {}
    QWidget* GetActiveControl() override { return nullptr; }
    void RegisterAllItems() override {}
    IQZRegisteredControlCenterItemPtr RegisterItemAt(const IQZControlCenterItemPtr&, const std::string&,
                                                     const std::string&, const std::string&,
                                                     const TQZStringArray&, int32_t,
                                                     const IQZRegisteredControlCenterItemPtr&) override {
        return nullptr;
    }
    void RegisterFolder(const std::string&, const std::string&, const std::string&, const TQZStringArray&,
                        TQZImageList*, int32_t) override {}
    void RegisterControlFrameItem(const IQZControlCenterControlFrameItemPtr&, const std::string&,
                                  const TQZStringArray&, int32_t) override {}
    void RegisterAdvancedItem(const IQZControlCenterAdvancedItemPtr&) override {}
    void RegisterAdvancedItemForControl(const TQZControlCenterAdvancedItemClass&, QWidget*) override {}
    void RegisterAdvancedItemForFrameClass(const TQZControlCenterAdvancedItemClass&,
                                           const TQZControlFrameClass&, const std::string&) override {}
    void RegisterItemWithRight(const IQZControlCenterItemPtr&, const std::string&, const std::string&,
                               TQZImageList*, int32_t, const std::string&) override {}
    void RegisterItem(const IQZControlCenterItemPtr&, const std::string&, const std::string&, TQZImageList*,
                      int32_t, const TQZStringArray&) override {}
};
