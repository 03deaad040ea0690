#pragma once
// The detector tree of the counting and traffic query pages: the columns "Detector Name", "Description" and
// "Camera", a bold root row carrying the page's text, and under it one checkable row per detector of the
// page's classes with the camera it sits on. The root row stays hidden while the site has no such detector.
#include <string>
#include <vector>

#include "foundation/QZGuid.h"
#include "sitecomponents/QZAlarmObjects.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "comm/QZSiteConnection.h"

class TQZVirtualStringTree;

// A row of the tree; the root row has no detector.
struct TQZDetectorVSTItem {
    IQZAlarmDetectorPtr Detector;
    TQZBaseClientCameraPtr Camera;
};

// A new, empty tree whose root row reads rootText.
TQZVirtualStringTree* NewDetectorQueryTree(const std::string& rootText);
// Fills tree with the site's detectors of these classes (the alarm manager's list, loaded if need be).
void FillDetectorQueryTree(TQZVirtualStringTree* tree, const IQZSiteConnectionPtr& site,
                           const std::vector<std::string>& detectorClasses);
// The IDs of the checked detector rows, in tree order. Checking the root marks its rows mixed: withMixed
// counts those as checked too (the counters), else only rows ticked themselves count (traffic).
std::vector<TGUID> CheckedQueryDetectorIDs(TQZVirtualStringTree* tree, bool withMixed);
