/*
 * Both forms run the same three steps: the shorter one makes a DirectChanges that lives for the
 * one call and hands it to the longer.
 */
#include "support/place_item.h"

namespace testsupport {

void placeNow(const installer::Folders& folders, const installer::resource& res,
              installer::GameChanges& changes, const std::stop_token& stop) {
    installer::ItemPlan plan = installer::planItem(folders, res, changes, stop);
    changes.flush();
    installer::placeItem(plan, changes, stop);
}

void placeNow(const installer::Folders& folders, const installer::resource& res) {
    installer::DirectChanges direct;
    placeNow(folders, res, direct);
}

}  // namespace testsupport
