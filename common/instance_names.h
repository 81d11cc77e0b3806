// Names of the single-instance locks: the service's and the GUI's. The GUI tests whether the
// service runs by its lock, so both programs need the service's name.
#pragma once

inline constexpr const char* kServiceInstanceName = "342cfb6a-1374-11e2-a327-dd69792138b9";
inline constexpr const char* kGuiInstanceName = "A22C2F3F-FC01-457D-B2BC-AC39B39435F2_VARDEL";
