// The layer's units so far are headers only (CRVirtualData.h,
// VirtualDataTypeMap.h); its library needs one source until the first
// source file lands.
namespace ostrix {}
