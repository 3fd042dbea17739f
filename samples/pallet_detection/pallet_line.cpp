#include "pallet_line.h"

#include <locale>
#include <sstream>

std::string format_pallet_line(const TqPalletOutput& pallet) {
    std::ostringstream line;
    // Decimal points stay points under any global locale.
    line.imbue(std::locale::classic());
    // The pose is printed even when the recognition reports a failure in ret.
    line << "palletdata ret:" << pallet.ret << " x:" << pallet.x << " y:" << pallet.y
         << " yaw:" << pallet.yaw << '\n';
    return std::move(line).str();
}
