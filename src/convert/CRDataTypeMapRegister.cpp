// The built-in on-demand registrations that every converter manager starts
// with: 756 ordered pairs of data types, each with its converter, the back
// converter of the reverse direction and the pair's size rules.
#include <array>
#include <initializer_list>

#include "convert/CRDataTypeMap.h"

#define OSTRIX_UNIT "CRDataTypeMap"

namespace ostrix {

namespace {

constexpr uint16_t kCodes = 40;  // data type codes 0..39

struct Conversion {
  uint16_t Source;
  uint16_t Dest;
  TConvertProc Proc;
};

// The function of every direction a registration uses. One function serves
// several directions: Float's converters serve Currency (X -> Currency uses
// X -> Float, Currency -> Y uses Float -> Y), FloatToCurrency copies both
// ways, MemoToWideMemo copies among Blob, Memo and WideMemo, and so on.
constexpr Conversion kConversions[] = {
    {1, 1, &TDataConverters::StringToString},  // String -> String
    {1, 2, &TDataConverters::StringToExtString},  // String -> ExtString
    {1, 3, &TDataConverters::StringToWideString},  // String -> WideString
    {1, 4, &TDataConverters::StringToExtWideString},  // String -> ExtWideString
    {1, 7, &TDataConverters::StringToTinyInt},  // String -> TinyInt
    {1, 8, &TDataConverters::StringToSmallInt},  // String -> SmallInt
    {1, 9, &TDataConverters::StringToInteger},  // String -> Integer
    {1, 10, &TDataConverters::StringToInt64},  // String -> Int64
    {1, 11, &TDataConverters::StringToByte},  // String -> Byte
    {1, 12, &TDataConverters::StringToWord},  // String -> Word
    {1, 13, &TDataConverters::StringToLongWord},  // String -> LongWord
    {1, 14, &TDataConverters::StringToUInt64},  // String -> UInt64
    {1, 15, &TDataConverters::StringToSingle},  // String -> Single
    {1, 16, &TDataConverters::StringToFloat},  // String -> Float
    {1, 17, &TDataConverters::StringToExtended},  // String -> Extended
    {1, 18, &TDataConverters::StringToFloat},  // String -> Currency
    {1, 19, &TDataConverters::StringToBCD},  // String -> BCD
    {1, 20, &TDataConverters::StringToFmtBCD},  // String -> FmtBCD
    {1, 21, &TDataConverters::StringToDate},  // String -> Date
    {1, 22, &TDataConverters::StringToTime},  // String -> Time
    {1, 23, &TDataConverters::StringToDateTime},  // String -> DateTime
    {1, 24, &TDataConverters::StringToTimeStamp},  // String -> TimeStamp
    {1, 25, &TDataConverters::StringToTimeStampOffset},  // String -> TimeStampOffset
    {1, 26, &TDataConverters::StringToBoolean},  // String -> Boolean
    {1, 27, &TDataConverters::StringToBytes},  // String -> Bytes
    {1, 28, &TDataConverters::StringToVarBytes},  // String -> VarBytes
    {1, 29, &TDataConverters::StringToBytesByRef},  // String -> BytesByRef
    {1, 30, &TDataConverters::StringToExtVarBytes},  // String -> ExtVarBytes
    {1, 31, &TDataConverters::StringToMemo},  // String -> Blob
    {1, 32, &TDataConverters::StringToMemo},  // String -> Memo
    {1, 33, &TDataConverters::StringToWideMemo},  // String -> WideMemo
    {1, 34, &TDataConverters::StringToVariant},  // String -> Variant
    {1, 39, &TDataConverters::StringToGuid},  // String -> Guid
    {2, 1, &TDataConverters::ExtStringToString},  // ExtString -> String
    {2, 2, &TDataConverters::ExtStringToExtString},  // ExtString -> ExtString
    {2, 3, &TDataConverters::ExtStringToWideString},  // ExtString -> WideString
    {2, 4, &TDataConverters::ExtStringToExtWideString},  // ExtString -> ExtWideString
    {2, 7, &TDataConverters::ExtStringToTinyInt},  // ExtString -> TinyInt
    {2, 8, &TDataConverters::ExtStringToSmallInt},  // ExtString -> SmallInt
    {2, 9, &TDataConverters::ExtStringToInteger},  // ExtString -> Integer
    {2, 10, &TDataConverters::ExtStringToInt64},  // ExtString -> Int64
    {2, 11, &TDataConverters::ExtStringToByte},  // ExtString -> Byte
    {2, 12, &TDataConverters::ExtStringToWord},  // ExtString -> Word
    {2, 13, &TDataConverters::ExtStringToLongWord},  // ExtString -> LongWord
    {2, 14, &TDataConverters::ExtStringToUInt64},  // ExtString -> UInt64
    {2, 15, &TDataConverters::ExtStringToSingle},  // ExtString -> Single
    {2, 16, &TDataConverters::ExtStringToFloat},  // ExtString -> Float
    {2, 17, &TDataConverters::ExtStringToExtended},  // ExtString -> Extended
    {2, 18, &TDataConverters::ExtStringToFloat},  // ExtString -> Currency
    {2, 19, &TDataConverters::ExtStringToBCD},  // ExtString -> BCD
    {2, 20, &TDataConverters::ExtStringToFmtBCD},  // ExtString -> FmtBCD
    {2, 21, &TDataConverters::ExtStringToDate},  // ExtString -> Date
    {2, 22, &TDataConverters::ExtStringToTime},  // ExtString -> Time
    {2, 23, &TDataConverters::ExtStringToDateTime},  // ExtString -> DateTime
    {2, 24, &TDataConverters::ExtStringToTimeStamp},  // ExtString -> TimeStamp
    {2, 25, &TDataConverters::ExtStringToTimeStampOffset},  // ExtString -> TimeStampOffset
    {2, 26, &TDataConverters::ExtStringToBoolean},  // ExtString -> Boolean
    {2, 27, &TDataConverters::ExtStringToBytes},  // ExtString -> Bytes
    {2, 28, &TDataConverters::ExtStringToVarBytes},  // ExtString -> VarBytes
    {2, 29, &TDataConverters::ExtStringToBytesByRef},  // ExtString -> BytesByRef
    {2, 30, &TDataConverters::ExtStringToExtVarBytes},  // ExtString -> ExtVarBytes
    {2, 31, &TDataConverters::ExtStringToMemo},  // ExtString -> Blob
    {2, 32, &TDataConverters::ExtStringToMemo},  // ExtString -> Memo
    {2, 33, &TDataConverters::ExtStringToWideMemo},  // ExtString -> WideMemo
    {2, 34, &TDataConverters::ExtStringToVariant},  // ExtString -> Variant
    {2, 39, &TDataConverters::ExtStringToGuid},  // ExtString -> Guid
    {3, 1, &TDataConverters::WideStringToString},  // WideString -> String
    {3, 2, &TDataConverters::WideStringToExtString},  // WideString -> ExtString
    {3, 3, &TDataConverters::WideStringToWideString},  // WideString -> WideString
    {3, 4, &TDataConverters::WideStringToExtWideString},  // WideString -> ExtWideString
    {3, 7, &TDataConverters::WideStringToTinyInt},  // WideString -> TinyInt
    {3, 8, &TDataConverters::WideStringToSmallInt},  // WideString -> SmallInt
    {3, 9, &TDataConverters::WideStringToInteger},  // WideString -> Integer
    {3, 10, &TDataConverters::WideStringToInt64},  // WideString -> Int64
    {3, 11, &TDataConverters::WideStringToByte},  // WideString -> Byte
    {3, 12, &TDataConverters::WideStringToWord},  // WideString -> Word
    {3, 13, &TDataConverters::WideStringToLongWord},  // WideString -> LongWord
    {3, 14, &TDataConverters::WideStringToUInt64},  // WideString -> UInt64
    {3, 15, &TDataConverters::WideStringToSingle},  // WideString -> Single
    {3, 16, &TDataConverters::WideStringToFloat},  // WideString -> Float
    {3, 17, &TDataConverters::WideStringToExtended},  // WideString -> Extended
    {3, 18, &TDataConverters::WideStringToFloat},  // WideString -> Currency
    {3, 19, &TDataConverters::WideStringToBCD},  // WideString -> BCD
    {3, 20, &TDataConverters::WideStringToFmtBCD},  // WideString -> FmtBCD
    {3, 21, &TDataConverters::WideStringToDate},  // WideString -> Date
    {3, 22, &TDataConverters::WideStringToTime},  // WideString -> Time
    {3, 23, &TDataConverters::WideStringToDateTime},  // WideString -> DateTime
    {3, 24, &TDataConverters::WideStringToTimeStamp},  // WideString -> TimeStamp
    {3, 25, &TDataConverters::WideStringToTimeStampOffset},  // WideString -> TimeStampOffset
    {3, 26, &TDataConverters::WideStringToBoolean},  // WideString -> Boolean
    {3, 27, &TDataConverters::WideStringToBytes},  // WideString -> Bytes
    {3, 28, &TDataConverters::WideStringToVarBytes},  // WideString -> VarBytes
    {3, 29, &TDataConverters::WideStringToBytesByRef},  // WideString -> BytesByRef
    {3, 30, &TDataConverters::WideStringToExtVarBytes},  // WideString -> ExtVarBytes
    {3, 31, &TDataConverters::WideStringToBlob},  // WideString -> Blob
    {3, 32, &TDataConverters::WideStringToMemo},  // WideString -> Memo
    {3, 33, &TDataConverters::WideStringToWideMemo},  // WideString -> WideMemo
    {3, 34, &TDataConverters::WideStringToVariant},  // WideString -> Variant
    {3, 39, &TDataConverters::WideStringToGuid},  // WideString -> Guid
    {4, 1, &TDataConverters::ExtWideStringToString},  // ExtWideString -> String
    {4, 2, &TDataConverters::ExtWideStringToExtString},  // ExtWideString -> ExtString
    {4, 3, &TDataConverters::ExtWideStringToWideString},  // ExtWideString -> WideString
    {4, 4, &TDataConverters::ExtWideStringToExtWideString},  // ExtWideString -> ExtWideString
    {4, 7, &TDataConverters::ExtWideStringToTinyInt},  // ExtWideString -> TinyInt
    {4, 8, &TDataConverters::ExtWideStringToSmallInt},  // ExtWideString -> SmallInt
    {4, 9, &TDataConverters::ExtWideStringToInteger},  // ExtWideString -> Integer
    {4, 10, &TDataConverters::ExtWideStringToInt64},  // ExtWideString -> Int64
    {4, 11, &TDataConverters::ExtWideStringToByte},  // ExtWideString -> Byte
    {4, 12, &TDataConverters::ExtWideStringToWord},  // ExtWideString -> Word
    {4, 13, &TDataConverters::ExtWideStringToLongWord},  // ExtWideString -> LongWord
    {4, 14, &TDataConverters::ExtWideStringToUInt64},  // ExtWideString -> UInt64
    {4, 15, &TDataConverters::ExtWideStringToSingle},  // ExtWideString -> Single
    {4, 16, &TDataConverters::ExtWideStringToFloat},  // ExtWideString -> Float
    {4, 17, &TDataConverters::ExtWideStringToExtended},  // ExtWideString -> Extended
    {4, 18, &TDataConverters::ExtWideStringToFloat},  // ExtWideString -> Currency
    {4, 19, &TDataConverters::ExtWideStringToBCD},  // ExtWideString -> BCD
    {4, 20, &TDataConverters::ExtWideStringToFmtBCD},  // ExtWideString -> FmtBCD
    {4, 21, &TDataConverters::ExtWideStringToDate},  // ExtWideString -> Date
    {4, 22, &TDataConverters::ExtWideStringToTime},  // ExtWideString -> Time
    {4, 23, &TDataConverters::ExtWideStringToDateTime},  // ExtWideString -> DateTime
    {4, 24, &TDataConverters::ExtWideStringToTimeStamp},  // ExtWideString -> TimeStamp
    {4, 25, &TDataConverters::ExtWideStringToTimeStampOffset},  // ExtWideString -> TimeStampOffset
    {4, 26, &TDataConverters::ExtWideStringToBoolean},  // ExtWideString -> Boolean
    {4, 27, &TDataConverters::ExtWideStringToBytes},  // ExtWideString -> Bytes
    {4, 28, &TDataConverters::ExtWideStringToVarBytes},  // ExtWideString -> VarBytes
    {4, 29, &TDataConverters::ExtWideStringToBytesByRef},  // ExtWideString -> BytesByRef
    {4, 30, &TDataConverters::ExtWideStringToExtVarBytes},  // ExtWideString -> ExtVarBytes
    {4, 31, &TDataConverters::ExtWideStringToBlob},  // ExtWideString -> Blob
    {4, 32, &TDataConverters::ExtWideStringToMemo},  // ExtWideString -> Memo
    {4, 33, &TDataConverters::ExtWideStringToWideMemo},  // ExtWideString -> WideMemo
    {4, 34, &TDataConverters::ExtWideStringToVariant},  // ExtWideString -> Variant
    {4, 39, &TDataConverters::ExtWideStringToGuid},  // ExtWideString -> Guid
    {7, 1, &TDataConverters::TinyIntToString},  // TinyInt -> String
    {7, 2, &TDataConverters::TinyIntToExtString},  // TinyInt -> ExtString
    {7, 3, &TDataConverters::TinyIntToWideString},  // TinyInt -> WideString
    {7, 4, &TDataConverters::TinyIntToExtWideString},  // TinyInt -> ExtWideString
    {7, 8, &TDataConverters::TinyIntToSmallInt},  // TinyInt -> SmallInt
    {7, 9, &TDataConverters::TinyIntToInteger},  // TinyInt -> Integer
    {7, 10, &TDataConverters::TinyIntToInt64},  // TinyInt -> Int64
    {7, 11, &TDataConverters::TinyIntToByte},  // TinyInt -> Byte
    {7, 12, &TDataConverters::TinyIntToWord},  // TinyInt -> Word
    {7, 13, &TDataConverters::TinyIntToLongWord},  // TinyInt -> LongWord
    {7, 14, &TDataConverters::TinyIntToUInt64},  // TinyInt -> UInt64
    {7, 15, &TDataConverters::TinyIntToSingle},  // TinyInt -> Single
    {7, 16, &TDataConverters::TinyIntToFloat},  // TinyInt -> Float
    {7, 17, &TDataConverters::TinyIntToExtended},  // TinyInt -> Extended
    {7, 18, &TDataConverters::TinyIntToFloat},  // TinyInt -> Currency
    {7, 19, &TDataConverters::TinyIntToBCD},  // TinyInt -> BCD
    {7, 20, &TDataConverters::TinyIntToFmtBCD},  // TinyInt -> FmtBCD
    {7, 26, &TDataConverters::TinyIntToBoolean},  // TinyInt -> Boolean
    {7, 27, &TDataConverters::TinyIntToBytes},  // TinyInt -> Bytes
    {7, 28, &TDataConverters::TinyIntToVarBytes},  // TinyInt -> VarBytes
    {7, 29, &TDataConverters::TinyIntToBytesByRef},  // TinyInt -> BytesByRef
    {7, 30, &TDataConverters::TinyIntToExtVarBytes},  // TinyInt -> ExtVarBytes
    {7, 31, &TDataConverters::TinyIntToBlob},  // TinyInt -> Blob
    {7, 32, &TDataConverters::TinyIntToMemo},  // TinyInt -> Memo
    {7, 33, &TDataConverters::TinyIntToWideMemo},  // TinyInt -> WideMemo
    {7, 34, &TDataConverters::TinyIntToVariant},  // TinyInt -> Variant
    {8, 1, &TDataConverters::SmallIntToString},  // SmallInt -> String
    {8, 2, &TDataConverters::SmallIntToExtString},  // SmallInt -> ExtString
    {8, 3, &TDataConverters::SmallIntToWideString},  // SmallInt -> WideString
    {8, 4, &TDataConverters::SmallIntToExtWideString},  // SmallInt -> ExtWideString
    {8, 7, &TDataConverters::SmallIntToTinyInt},  // SmallInt -> TinyInt
    {8, 9, &TDataConverters::SmallIntToInteger},  // SmallInt -> Integer
    {8, 10, &TDataConverters::SmallIntToInt64},  // SmallInt -> Int64
    {8, 11, &TDataConverters::SmallIntToByte},  // SmallInt -> Byte
    {8, 12, &TDataConverters::SmallIntToWord},  // SmallInt -> Word
    {8, 13, &TDataConverters::SmallIntToLongWord},  // SmallInt -> LongWord
    {8, 14, &TDataConverters::SmallIntToUInt64},  // SmallInt -> UInt64
    {8, 15, &TDataConverters::SmallIntToSingle},  // SmallInt -> Single
    {8, 16, &TDataConverters::SmallIntToFloat},  // SmallInt -> Float
    {8, 17, &TDataConverters::SmallIntToExtended},  // SmallInt -> Extended
    {8, 18, &TDataConverters::SmallIntToFloat},  // SmallInt -> Currency
    {8, 19, &TDataConverters::SmallIntToBCD},  // SmallInt -> BCD
    {8, 20, &TDataConverters::SmallIntToFmtBCD},  // SmallInt -> FmtBCD
    {8, 26, &TDataConverters::SmallIntToBoolean},  // SmallInt -> Boolean
    {8, 27, &TDataConverters::SmallIntToBytes},  // SmallInt -> Bytes
    {8, 28, &TDataConverters::SmallIntToVarBytes},  // SmallInt -> VarBytes
    {8, 29, &TDataConverters::SmallIntToBytesByRef},  // SmallInt -> BytesByRef
    {8, 30, &TDataConverters::SmallIntToExtVarBytes},  // SmallInt -> ExtVarBytes
    {8, 31, &TDataConverters::SmallIntToBlob},  // SmallInt -> Blob
    {8, 32, &TDataConverters::SmallIntToMemo},  // SmallInt -> Memo
    {8, 33, &TDataConverters::SmallIntToWideMemo},  // SmallInt -> WideMemo
    {8, 34, &TDataConverters::SmallIntToVariant},  // SmallInt -> Variant
    {9, 1, &TDataConverters::IntegerToString},  // Integer -> String
    {9, 2, &TDataConverters::IntegerToExtString},  // Integer -> ExtString
    {9, 3, &TDataConverters::IntegerToWideString},  // Integer -> WideString
    {9, 4, &TDataConverters::IntegerToExtWideString},  // Integer -> ExtWideString
    {9, 7, &TDataConverters::IntegerToTinyInt},  // Integer -> TinyInt
    {9, 8, &TDataConverters::IntegerToSmallInt},  // Integer -> SmallInt
    {9, 10, &TDataConverters::IntegerToInt64},  // Integer -> Int64
    {9, 11, &TDataConverters::IntegerToByte},  // Integer -> Byte
    {9, 12, &TDataConverters::IntegerToWord},  // Integer -> Word
    {9, 13, &TDataConverters::IntegerToLongWord},  // Integer -> LongWord
    {9, 14, &TDataConverters::IntegerToUInt64},  // Integer -> UInt64
    {9, 15, &TDataConverters::IntegerToSingle},  // Integer -> Single
    {9, 16, &TDataConverters::IntegerToFloat},  // Integer -> Float
    {9, 17, &TDataConverters::IntegerToExtended},  // Integer -> Extended
    {9, 18, &TDataConverters::IntegerToFloat},  // Integer -> Currency
    {9, 19, &TDataConverters::IntegerToBCD},  // Integer -> BCD
    {9, 20, &TDataConverters::IntegerToFmtBCD},  // Integer -> FmtBCD
    {9, 26, &TDataConverters::IntegerToBoolean},  // Integer -> Boolean
    {9, 27, &TDataConverters::IntegerToBytes},  // Integer -> Bytes
    {9, 28, &TDataConverters::IntegerToVarBytes},  // Integer -> VarBytes
    {9, 29, &TDataConverters::IntegerToBytesByRef},  // Integer -> BytesByRef
    {9, 30, &TDataConverters::IntegerToExtVarBytes},  // Integer -> ExtVarBytes
    {9, 31, &TDataConverters::IntegerToBlob},  // Integer -> Blob
    {9, 32, &TDataConverters::IntegerToMemo},  // Integer -> Memo
    {9, 33, &TDataConverters::IntegerToWideMemo},  // Integer -> WideMemo
    {9, 34, &TDataConverters::IntegerToVariant},  // Integer -> Variant
    {10, 1, &TDataConverters::Int64ToString},  // Int64 -> String
    {10, 2, &TDataConverters::Int64ToExtString},  // Int64 -> ExtString
    {10, 3, &TDataConverters::Int64ToWideString},  // Int64 -> WideString
    {10, 4, &TDataConverters::Int64ToExtWideString},  // Int64 -> ExtWideString
    {10, 7, &TDataConverters::Int64ToTinyInt},  // Int64 -> TinyInt
    {10, 8, &TDataConverters::Int64ToSmallInt},  // Int64 -> SmallInt
    {10, 9, &TDataConverters::Int64ToInteger},  // Int64 -> Integer
    {10, 11, &TDataConverters::Int64ToByte},  // Int64 -> Byte
    {10, 12, &TDataConverters::Int64ToWord},  // Int64 -> Word
    {10, 13, &TDataConverters::Int64ToLongWord},  // Int64 -> LongWord
    {10, 14, &TDataConverters::Int64ToUInt64},  // Int64 -> UInt64
    {10, 15, &TDataConverters::Int64ToSingle},  // Int64 -> Single
    {10, 16, &TDataConverters::Int64ToFloat},  // Int64 -> Float
    {10, 17, &TDataConverters::Int64ToExtended},  // Int64 -> Extended
    {10, 18, &TDataConverters::Int64ToFloat},  // Int64 -> Currency
    {10, 19, &TDataConverters::Int64ToBCD},  // Int64 -> BCD
    {10, 20, &TDataConverters::Int64ToFmtBCD},  // Int64 -> FmtBCD
    {10, 26, &TDataConverters::Int64ToBoolean},  // Int64 -> Boolean
    {10, 27, &TDataConverters::Int64ToBytes},  // Int64 -> Bytes
    {10, 28, &TDataConverters::Int64ToVarBytes},  // Int64 -> VarBytes
    {10, 29, &TDataConverters::Int64ToBytesByRef},  // Int64 -> BytesByRef
    {10, 30, &TDataConverters::Int64ToExtVarBytes},  // Int64 -> ExtVarBytes
    {10, 31, &TDataConverters::Int64ToBlob},  // Int64 -> Blob
    {10, 32, &TDataConverters::Int64ToMemo},  // Int64 -> Memo
    {10, 33, &TDataConverters::Int64ToWideMemo},  // Int64 -> WideMemo
    {10, 34, &TDataConverters::Int64ToVariant},  // Int64 -> Variant
    {11, 1, &TDataConverters::ByteToString},  // Byte -> String
    {11, 2, &TDataConverters::ByteToExtString},  // Byte -> ExtString
    {11, 3, &TDataConverters::ByteToWideString},  // Byte -> WideString
    {11, 4, &TDataConverters::ByteToExtWideString},  // Byte -> ExtWideString
    {11, 7, &TDataConverters::ByteToTinyInt},  // Byte -> TinyInt
    {11, 8, &TDataConverters::ByteToSmallInt},  // Byte -> SmallInt
    {11, 9, &TDataConverters::ByteToInteger},  // Byte -> Integer
    {11, 10, &TDataConverters::ByteToInt64},  // Byte -> Int64
    {11, 12, &TDataConverters::ByteToWord},  // Byte -> Word
    {11, 13, &TDataConverters::ByteToLongWord},  // Byte -> LongWord
    {11, 14, &TDataConverters::ByteToUInt64},  // Byte -> UInt64
    {11, 15, &TDataConverters::ByteToSingle},  // Byte -> Single
    {11, 16, &TDataConverters::ByteToFloat},  // Byte -> Float
    {11, 17, &TDataConverters::ByteToExtended},  // Byte -> Extended
    {11, 18, &TDataConverters::ByteToFloat},  // Byte -> Currency
    {11, 19, &TDataConverters::ByteToBCD},  // Byte -> BCD
    {11, 20, &TDataConverters::ByteToFmtBCD},  // Byte -> FmtBCD
    {11, 26, &TDataConverters::ByteToBoolean},  // Byte -> Boolean
    {11, 27, &TDataConverters::ByteToBytes},  // Byte -> Bytes
    {11, 28, &TDataConverters::ByteToVarBytes},  // Byte -> VarBytes
    {11, 29, &TDataConverters::ByteToBytesByRef},  // Byte -> BytesByRef
    {11, 30, &TDataConverters::ByteToExtVarBytes},  // Byte -> ExtVarBytes
    {11, 31, &TDataConverters::ByteToBlob},  // Byte -> Blob
    {11, 32, &TDataConverters::ByteToMemo},  // Byte -> Memo
    {11, 33, &TDataConverters::ByteToWideMemo},  // Byte -> WideMemo
    {11, 34, &TDataConverters::ByteToVariant},  // Byte -> Variant
    {12, 1, &TDataConverters::WordToString},  // Word -> String
    {12, 2, &TDataConverters::WordToExtString},  // Word -> ExtString
    {12, 3, &TDataConverters::WordToWideString},  // Word -> WideString
    {12, 4, &TDataConverters::WordToExtWideString},  // Word -> ExtWideString
    {12, 7, &TDataConverters::WordToTinyInt},  // Word -> TinyInt
    {12, 8, &TDataConverters::WordToSmallInt},  // Word -> SmallInt
    {12, 9, &TDataConverters::WordToInteger},  // Word -> Integer
    {12, 10, &TDataConverters::WordToInt64},  // Word -> Int64
    {12, 11, &TDataConverters::WordToByte},  // Word -> Byte
    {12, 13, &TDataConverters::WordToLongWord},  // Word -> LongWord
    {12, 14, &TDataConverters::WordToUInt64},  // Word -> UInt64
    {12, 15, &TDataConverters::WordToSingle},  // Word -> Single
    {12, 16, &TDataConverters::WordToFloat},  // Word -> Float
    {12, 17, &TDataConverters::WordToExtended},  // Word -> Extended
    {12, 18, &TDataConverters::WordToFloat},  // Word -> Currency
    {12, 19, &TDataConverters::WordToBCD},  // Word -> BCD
    {12, 20, &TDataConverters::WordToFmtBCD},  // Word -> FmtBCD
    {12, 26, &TDataConverters::WordToBoolean},  // Word -> Boolean
    {12, 27, &TDataConverters::WordToBytes},  // Word -> Bytes
    {12, 28, &TDataConverters::WordToVarBytes},  // Word -> VarBytes
    {12, 29, &TDataConverters::WordToBytesByRef},  // Word -> BytesByRef
    {12, 30, &TDataConverters::WordToExtVarBytes},  // Word -> ExtVarBytes
    {12, 31, &TDataConverters::WordToBlob},  // Word -> Blob
    {12, 32, &TDataConverters::WordToMemo},  // Word -> Memo
    {12, 33, &TDataConverters::WordToWideMemo},  // Word -> WideMemo
    {12, 34, &TDataConverters::WordToVariant},  // Word -> Variant
    {13, 1, &TDataConverters::LongWordToString},  // LongWord -> String
    {13, 2, &TDataConverters::LongWordToExtString},  // LongWord -> ExtString
    {13, 3, &TDataConverters::LongWordToWideString},  // LongWord -> WideString
    {13, 4, &TDataConverters::LongWordToExtWideString},  // LongWord -> ExtWideString
    {13, 7, &TDataConverters::LongWordToTinyInt},  // LongWord -> TinyInt
    {13, 8, &TDataConverters::LongWordToSmallInt},  // LongWord -> SmallInt
    {13, 9, &TDataConverters::LongWordToInteger},  // LongWord -> Integer
    {13, 10, &TDataConverters::LongWordToInt64},  // LongWord -> Int64
    {13, 11, &TDataConverters::LongWordToByte},  // LongWord -> Byte
    {13, 12, &TDataConverters::LongWordToWord},  // LongWord -> Word
    {13, 14, &TDataConverters::LongWordToUInt64},  // LongWord -> UInt64
    {13, 15, &TDataConverters::LongWordToSingle},  // LongWord -> Single
    {13, 16, &TDataConverters::LongWordToFloat},  // LongWord -> Float
    {13, 17, &TDataConverters::LongWordToExtended},  // LongWord -> Extended
    {13, 18, &TDataConverters::LongWordToFloat},  // LongWord -> Currency
    {13, 19, &TDataConverters::LongWordToBCD},  // LongWord -> BCD
    {13, 20, &TDataConverters::LongWordToFmtBCD},  // LongWord -> FmtBCD
    {13, 26, &TDataConverters::LongWordToBoolean},  // LongWord -> Boolean
    {13, 27, &TDataConverters::LongWordToBytes},  // LongWord -> Bytes
    {13, 28, &TDataConverters::LongWordToVarBytes},  // LongWord -> VarBytes
    {13, 29, &TDataConverters::LongWordToBytesByRef},  // LongWord -> BytesByRef
    {13, 30, &TDataConverters::LongWordToExtVarBytes},  // LongWord -> ExtVarBytes
    {13, 31, &TDataConverters::LongWordToBlob},  // LongWord -> Blob
    {13, 32, &TDataConverters::LongWordToMemo},  // LongWord -> Memo
    {13, 33, &TDataConverters::LongWordToWideMemo},  // LongWord -> WideMemo
    {13, 34, &TDataConverters::LongWordToVariant},  // LongWord -> Variant
    {14, 1, &TDataConverters::UInt64ToString},  // UInt64 -> String
    {14, 2, &TDataConverters::UInt64ToExtString},  // UInt64 -> ExtString
    {14, 3, &TDataConverters::UInt64ToWideString},  // UInt64 -> WideString
    {14, 4, &TDataConverters::UInt64ToExtWideString},  // UInt64 -> ExtWideString
    {14, 7, &TDataConverters::UInt64ToTinyInt},  // UInt64 -> TinyInt
    {14, 8, &TDataConverters::UInt64ToSmallInt},  // UInt64 -> SmallInt
    {14, 9, &TDataConverters::UInt64ToInteger},  // UInt64 -> Integer
    {14, 10, &TDataConverters::UInt64ToInt64},  // UInt64 -> Int64
    {14, 11, &TDataConverters::UInt64ToByte},  // UInt64 -> Byte
    {14, 12, &TDataConverters::UInt64ToWord},  // UInt64 -> Word
    {14, 13, &TDataConverters::UInt64ToLongWord},  // UInt64 -> LongWord
    {14, 15, &TDataConverters::UInt64ToSingle},  // UInt64 -> Single
    {14, 16, &TDataConverters::UInt64ToFloat},  // UInt64 -> Float
    {14, 17, &TDataConverters::UInt64ToExtended},  // UInt64 -> Extended
    {14, 18, &TDataConverters::UInt64ToFloat},  // UInt64 -> Currency
    {14, 19, &TDataConverters::UInt64ToBCD},  // UInt64 -> BCD
    {14, 20, &TDataConverters::UInt64ToFmtBCD},  // UInt64 -> FmtBCD
    {14, 26, &TDataConverters::UInt64ToBoolean},  // UInt64 -> Boolean
    {14, 27, &TDataConverters::UInt64ToBytes},  // UInt64 -> Bytes
    {14, 28, &TDataConverters::UInt64ToVarBytes},  // UInt64 -> VarBytes
    {14, 29, &TDataConverters::UInt64ToBytesByRef},  // UInt64 -> BytesByRef
    {14, 30, &TDataConverters::UInt64ToExtVarBytes},  // UInt64 -> ExtVarBytes
    {14, 31, &TDataConverters::UInt64ToBlob},  // UInt64 -> Blob
    {14, 32, &TDataConverters::UInt64ToMemo},  // UInt64 -> Memo
    {14, 33, &TDataConverters::UInt64ToWideMemo},  // UInt64 -> WideMemo
    {14, 34, &TDataConverters::UInt64ToVariant},  // UInt64 -> Variant
    {15, 1, &TDataConverters::SingleToString},  // Single -> String
    {15, 2, &TDataConverters::SingleToExtString},  // Single -> ExtString
    {15, 3, &TDataConverters::SingleToWideString},  // Single -> WideString
    {15, 4, &TDataConverters::SingleToExtWideString},  // Single -> ExtWideString
    {15, 7, &TDataConverters::SingleToTinyInt},  // Single -> TinyInt
    {15, 8, &TDataConverters::SingleToSmallInt},  // Single -> SmallInt
    {15, 9, &TDataConverters::SingleToInteger},  // Single -> Integer
    {15, 10, &TDataConverters::SingleToInt64},  // Single -> Int64
    {15, 11, &TDataConverters::SingleToByte},  // Single -> Byte
    {15, 12, &TDataConverters::SingleToWord},  // Single -> Word
    {15, 13, &TDataConverters::SingleToLongWord},  // Single -> LongWord
    {15, 14, &TDataConverters::SingleToUInt64},  // Single -> UInt64
    {15, 16, &TDataConverters::SingleToFloat},  // Single -> Float
    {15, 17, &TDataConverters::SingleToExtended},  // Single -> Extended
    {15, 18, &TDataConverters::SingleToFloat},  // Single -> Currency
    {15, 19, &TDataConverters::SingleToBCD},  // Single -> BCD
    {15, 20, &TDataConverters::SingleToFmtBCD},  // Single -> FmtBCD
    {15, 26, &TDataConverters::SingleToBoolean},  // Single -> Boolean
    {15, 27, &TDataConverters::SingleToBytes},  // Single -> Bytes
    {15, 28, &TDataConverters::SingleToVarBytes},  // Single -> VarBytes
    {15, 29, &TDataConverters::SingleToBytesByRef},  // Single -> BytesByRef
    {15, 30, &TDataConverters::SingleToExtVarBytes},  // Single -> ExtVarBytes
    {15, 31, &TDataConverters::SingleToBlob},  // Single -> Blob
    {15, 32, &TDataConverters::SingleToMemo},  // Single -> Memo
    {15, 33, &TDataConverters::SingleToWideMemo},  // Single -> WideMemo
    {15, 34, &TDataConverters::SingleToVariant},  // Single -> Variant
    {16, 1, &TDataConverters::FloatToString},  // Float -> String
    {16, 2, &TDataConverters::FloatToExtString},  // Float -> ExtString
    {16, 3, &TDataConverters::FloatToWideString},  // Float -> WideString
    {16, 4, &TDataConverters::FloatToExtWideString},  // Float -> ExtWideString
    {16, 7, &TDataConverters::FloatToTinyInt},  // Float -> TinyInt
    {16, 8, &TDataConverters::FloatToSmallInt},  // Float -> SmallInt
    {16, 9, &TDataConverters::FloatToInteger},  // Float -> Integer
    {16, 10, &TDataConverters::FloatToInt64},  // Float -> Int64
    {16, 11, &TDataConverters::FloatToByte},  // Float -> Byte
    {16, 12, &TDataConverters::FloatToWord},  // Float -> Word
    {16, 13, &TDataConverters::FloatToLongWord},  // Float -> LongWord
    {16, 14, &TDataConverters::FloatToUInt64},  // Float -> UInt64
    {16, 15, &TDataConverters::FloatToSingle},  // Float -> Single
    {16, 17, &TDataConverters::FloatToExtended},  // Float -> Extended
    {16, 18, &TDataConverters::FloatToCurrency},  // Float -> Currency
    {16, 19, &TDataConverters::FloatToBCD},  // Float -> BCD
    {16, 20, &TDataConverters::FloatToFmtBCD},  // Float -> FmtBCD
    {16, 26, &TDataConverters::FloatToBoolean},  // Float -> Boolean
    {16, 27, &TDataConverters::FloatToBytes},  // Float -> Bytes
    {16, 28, &TDataConverters::FloatToVarBytes},  // Float -> VarBytes
    {16, 29, &TDataConverters::FloatToBytesByRef},  // Float -> BytesByRef
    {16, 30, &TDataConverters::FloatToExtVarBytes},  // Float -> ExtVarBytes
    {16, 31, &TDataConverters::FloatToBlob},  // Float -> Blob
    {16, 32, &TDataConverters::FloatToMemo},  // Float -> Memo
    {16, 33, &TDataConverters::FloatToWideMemo},  // Float -> WideMemo
    {16, 34, &TDataConverters::FloatToVariant},  // Float -> Variant
    {17, 1, &TDataConverters::ExtendedToString},  // Extended -> String
    {17, 2, &TDataConverters::ExtendedToExtString},  // Extended -> ExtString
    {17, 3, &TDataConverters::ExtendedToWideString},  // Extended -> WideString
    {17, 4, &TDataConverters::ExtendedToExtWideString},  // Extended -> ExtWideString
    {17, 7, &TDataConverters::ExtendedToTinyInt},  // Extended -> TinyInt
    {17, 8, &TDataConverters::ExtendedToSmallInt},  // Extended -> SmallInt
    {17, 9, &TDataConverters::ExtendedToInteger},  // Extended -> Integer
    {17, 10, &TDataConverters::ExtendedToInt64},  // Extended -> Int64
    {17, 11, &TDataConverters::ExtendedToByte},  // Extended -> Byte
    {17, 12, &TDataConverters::ExtendedToWord},  // Extended -> Word
    {17, 13, &TDataConverters::ExtendedToLongWord},  // Extended -> LongWord
    {17, 14, &TDataConverters::ExtendedToUInt64},  // Extended -> UInt64
    {17, 15, &TDataConverters::ExtendedToSingle},  // Extended -> Single
    {17, 16, &TDataConverters::ExtendedToFloat},  // Extended -> Float
    {17, 18, &TDataConverters::ExtendedToFloat},  // Extended -> Currency
    {17, 19, &TDataConverters::ExtendedToBCD},  // Extended -> BCD
    {17, 20, &TDataConverters::ExtendedToFmtBCD},  // Extended -> FmtBCD
    {17, 26, &TDataConverters::ExtendedToBoolean},  // Extended -> Boolean
    {17, 27, &TDataConverters::ExtendedToBytes},  // Extended -> Bytes
    {17, 28, &TDataConverters::ExtendedToVarBytes},  // Extended -> VarBytes
    {17, 29, &TDataConverters::ExtendedToBytesByRef},  // Extended -> BytesByRef
    {17, 30, &TDataConverters::ExtendedToExtVarBytes},  // Extended -> ExtVarBytes
    {17, 31, &TDataConverters::ExtendedToBlob},  // Extended -> Blob
    {17, 32, &TDataConverters::ExtendedToMemo},  // Extended -> Memo
    {17, 33, &TDataConverters::ExtendedToWideMemo},  // Extended -> WideMemo
    {17, 34, &TDataConverters::ExtendedToVariant},  // Extended -> Variant
    {18, 1, &TDataConverters::FloatToString},  // Currency -> String
    {18, 2, &TDataConverters::FloatToExtString},  // Currency -> ExtString
    {18, 3, &TDataConverters::FloatToWideString},  // Currency -> WideString
    {18, 4, &TDataConverters::FloatToExtWideString},  // Currency -> ExtWideString
    {18, 7, &TDataConverters::FloatToTinyInt},  // Currency -> TinyInt
    {18, 8, &TDataConverters::FloatToSmallInt},  // Currency -> SmallInt
    {18, 9, &TDataConverters::FloatToInteger},  // Currency -> Integer
    {18, 10, &TDataConverters::FloatToInt64},  // Currency -> Int64
    {18, 11, &TDataConverters::FloatToByte},  // Currency -> Byte
    {18, 12, &TDataConverters::FloatToWord},  // Currency -> Word
    {18, 13, &TDataConverters::FloatToLongWord},  // Currency -> LongWord
    {18, 14, &TDataConverters::FloatToUInt64},  // Currency -> UInt64
    {18, 15, &TDataConverters::FloatToSingle},  // Currency -> Single
    {18, 16, &TDataConverters::FloatToCurrency},  // Currency -> Float
    {18, 17, &TDataConverters::FloatToExtended},  // Currency -> Extended
    {18, 19, &TDataConverters::FloatToBCD},  // Currency -> BCD
    {18, 20, &TDataConverters::FloatToFmtBCD},  // Currency -> FmtBCD
    {18, 26, &TDataConverters::FloatToBoolean},  // Currency -> Boolean
    {18, 27, &TDataConverters::FloatToBytes},  // Currency -> Bytes
    {18, 28, &TDataConverters::FloatToVarBytes},  // Currency -> VarBytes
    {18, 29, &TDataConverters::FloatToBytesByRef},  // Currency -> BytesByRef
    {18, 30, &TDataConverters::FloatToExtVarBytes},  // Currency -> ExtVarBytes
    {18, 31, &TDataConverters::FloatToBlob},  // Currency -> Blob
    {18, 32, &TDataConverters::FloatToMemo},  // Currency -> Memo
    {18, 33, &TDataConverters::FloatToWideMemo},  // Currency -> WideMemo
    {18, 34, &TDataConverters::FloatToVariant},  // Currency -> Variant
    {19, 1, &TDataConverters::BCDToString},  // BCD -> String
    {19, 2, &TDataConverters::BCDToExtString},  // BCD -> ExtString
    {19, 3, &TDataConverters::BCDToWideString},  // BCD -> WideString
    {19, 4, &TDataConverters::BCDToExtWideString},  // BCD -> ExtWideString
    {19, 7, &TDataConverters::BCDToTinyInt},  // BCD -> TinyInt
    {19, 8, &TDataConverters::BCDToSmallInt},  // BCD -> SmallInt
    {19, 9, &TDataConverters::BCDToInteger},  // BCD -> Integer
    {19, 10, &TDataConverters::BCDToInt64},  // BCD -> Int64
    {19, 11, &TDataConverters::BCDToByte},  // BCD -> Byte
    {19, 12, &TDataConverters::BCDToWord},  // BCD -> Word
    {19, 13, &TDataConverters::BCDToLongWord},  // BCD -> LongWord
    {19, 14, &TDataConverters::BCDToUInt64},  // BCD -> UInt64
    {19, 15, &TDataConverters::BCDToSingle},  // BCD -> Single
    {19, 16, &TDataConverters::BCDToFloat},  // BCD -> Float
    {19, 17, &TDataConverters::BCDToExtended},  // BCD -> Extended
    {19, 18, &TDataConverters::BCDToFloat},  // BCD -> Currency
    {19, 19, &TDataConverters::BCDToBCD},  // BCD -> BCD
    {19, 20, &TDataConverters::BCDToFmtBCD},  // BCD -> FmtBCD
    {19, 26, &TDataConverters::BCDToBoolean},  // BCD -> Boolean
    {19, 27, &TDataConverters::BCDToBytes},  // BCD -> Bytes
    {19, 28, &TDataConverters::BCDToVarBytes},  // BCD -> VarBytes
    {19, 29, &TDataConverters::BCDToBytesByRef},  // BCD -> BytesByRef
    {19, 30, &TDataConverters::BCDToExtVarBytes},  // BCD -> ExtVarBytes
    {19, 31, &TDataConverters::BCDToBlob},  // BCD -> Blob
    {19, 32, &TDataConverters::BCDToMemo},  // BCD -> Memo
    {19, 33, &TDataConverters::BCDToWideMemo},  // BCD -> WideMemo
    {19, 34, &TDataConverters::BCDToVariant},  // BCD -> Variant
    {20, 1, &TDataConverters::FmtBCDToString},  // FmtBCD -> String
    {20, 2, &TDataConverters::FmtBCDToExtString},  // FmtBCD -> ExtString
    {20, 3, &TDataConverters::FmtBCDToWideString},  // FmtBCD -> WideString
    {20, 4, &TDataConverters::FmtBCDToExtWideString},  // FmtBCD -> ExtWideString
    {20, 7, &TDataConverters::FmtBCDToTinyInt},  // FmtBCD -> TinyInt
    {20, 8, &TDataConverters::FmtBCDToSmallInt},  // FmtBCD -> SmallInt
    {20, 9, &TDataConverters::FmtBCDToInteger},  // FmtBCD -> Integer
    {20, 10, &TDataConverters::FmtBCDToInt64},  // FmtBCD -> Int64
    {20, 11, &TDataConverters::FmtBCDToByte},  // FmtBCD -> Byte
    {20, 12, &TDataConverters::FmtBCDToWord},  // FmtBCD -> Word
    {20, 13, &TDataConverters::FmtBCDToLongWord},  // FmtBCD -> LongWord
    {20, 14, &TDataConverters::FmtBCDToUInt64},  // FmtBCD -> UInt64
    {20, 15, &TDataConverters::FmtBCDToSingle},  // FmtBCD -> Single
    {20, 16, &TDataConverters::FmtBCDToFloat},  // FmtBCD -> Float
    {20, 17, &TDataConverters::FmtBCDToExtended},  // FmtBCD -> Extended
    {20, 18, &TDataConverters::FmtBCDToFloat},  // FmtBCD -> Currency
    {20, 19, &TDataConverters::FmtBCDToBCD},  // FmtBCD -> BCD
    {20, 20, &TDataConverters::FmtBCDToFmtBCD},  // FmtBCD -> FmtBCD
    {20, 26, &TDataConverters::FmtBCDToBoolean},  // FmtBCD -> Boolean
    {20, 27, &TDataConverters::FmtBCDToBytes},  // FmtBCD -> Bytes
    {20, 28, &TDataConverters::FmtBCDToVarBytes},  // FmtBCD -> VarBytes
    {20, 29, &TDataConverters::FmtBCDToBytesByRef},  // FmtBCD -> BytesByRef
    {20, 30, &TDataConverters::FmtBCDToExtVarBytes},  // FmtBCD -> ExtVarBytes
    {20, 31, &TDataConverters::FmtBCDToBlob},  // FmtBCD -> Blob
    {20, 32, &TDataConverters::FmtBCDToMemo},  // FmtBCD -> Memo
    {20, 33, &TDataConverters::FmtBCDToWideMemo},  // FmtBCD -> WideMemo
    {20, 34, &TDataConverters::FmtBCDToVariant},  // FmtBCD -> Variant
    {21, 1, &TDataConverters::DateToString},  // Date -> String
    {21, 2, &TDataConverters::DateToExtString},  // Date -> ExtString
    {21, 3, &TDataConverters::DateToWideString},  // Date -> WideString
    {21, 4, &TDataConverters::DateToExtWideString},  // Date -> ExtWideString
    {21, 23, &TDataConverters::DateToDateTime},  // Date -> DateTime
    {21, 24, &TDataConverters::DateToTimeStamp},  // Date -> TimeStamp
    {21, 25, &TDataConverters::DateToTimeStampOffset},  // Date -> TimeStampOffset
    {21, 27, &TDataConverters::DateToBytes},  // Date -> Bytes
    {21, 28, &TDataConverters::DateToVarBytes},  // Date -> VarBytes
    {21, 29, &TDataConverters::DateToBytesByRef},  // Date -> BytesByRef
    {21, 30, &TDataConverters::DateToExtVarBytes},  // Date -> ExtVarBytes
    {21, 31, &TDataConverters::DateToBlob},  // Date -> Blob
    {21, 32, &TDataConverters::DateToMemo},  // Date -> Memo
    {21, 33, &TDataConverters::DateToWideMemo},  // Date -> WideMemo
    {21, 34, &TDataConverters::DateToVariant},  // Date -> Variant
    {22, 1, &TDataConverters::TimeToString},  // Time -> String
    {22, 2, &TDataConverters::TimeToExtString},  // Time -> ExtString
    {22, 3, &TDataConverters::TimeToWideString},  // Time -> WideString
    {22, 4, &TDataConverters::TimeToExtWideString},  // Time -> ExtWideString
    {22, 23, &TDataConverters::TimeToDateTime},  // Time -> DateTime
    {22, 24, &TDataConverters::TimeToTimeStamp},  // Time -> TimeStamp
    {22, 25, &TDataConverters::TimeToTimeStampOffset},  // Time -> TimeStampOffset
    {22, 27, &TDataConverters::TimeToBytes},  // Time -> Bytes
    {22, 28, &TDataConverters::TimeToVarBytes},  // Time -> VarBytes
    {22, 29, &TDataConverters::TimeToBytesByRef},  // Time -> BytesByRef
    {22, 30, &TDataConverters::TimeToExtVarBytes},  // Time -> ExtVarBytes
    {22, 31, &TDataConverters::TimeToBlob},  // Time -> Blob
    {22, 32, &TDataConverters::TimeToMemo},  // Time -> Memo
    {22, 33, &TDataConverters::TimeToWideMemo},  // Time -> WideMemo
    {22, 34, &TDataConverters::TimeToVariant},  // Time -> Variant
    {23, 1, &TDataConverters::DateTimeToString},  // DateTime -> String
    {23, 2, &TDataConverters::DateTimeToExtString},  // DateTime -> ExtString
    {23, 3, &TDataConverters::DateTimeToWideString},  // DateTime -> WideString
    {23, 4, &TDataConverters::DateTimeToExtWideString},  // DateTime -> ExtWideString
    {23, 21, &TDataConverters::DateTimeToDate},  // DateTime -> Date
    {23, 22, &TDataConverters::DateTimeToTime},  // DateTime -> Time
    {23, 24, &TDataConverters::DateTimeToTimeStamp},  // DateTime -> TimeStamp
    {23, 25, &TDataConverters::DateTimeToTimeStampOffset},  // DateTime -> TimeStampOffset
    {23, 27, &TDataConverters::DateTimeToBytes},  // DateTime -> Bytes
    {23, 28, &TDataConverters::DateTimeToVarBytes},  // DateTime -> VarBytes
    {23, 29, &TDataConverters::DateTimeToBytesByRef},  // DateTime -> BytesByRef
    {23, 30, &TDataConverters::DateTimeToExtVarBytes},  // DateTime -> ExtVarBytes
    {23, 31, &TDataConverters::DateTimeToBlob},  // DateTime -> Blob
    {23, 32, &TDataConverters::DateTimeToMemo},  // DateTime -> Memo
    {23, 33, &TDataConverters::DateTimeToWideMemo},  // DateTime -> WideMemo
    {23, 34, &TDataConverters::DateTimeToVariant},  // DateTime -> Variant
    {24, 1, &TDataConverters::TimeStampToString},  // TimeStamp -> String
    {24, 2, &TDataConverters::TimeStampToExtString},  // TimeStamp -> ExtString
    {24, 3, &TDataConverters::TimeStampToWideString},  // TimeStamp -> WideString
    {24, 4, &TDataConverters::TimeStampToExtWideString},  // TimeStamp -> ExtWideString
    {24, 21, &TDataConverters::TimeStampToDate},  // TimeStamp -> Date
    {24, 22, &TDataConverters::TimeStampToTime},  // TimeStamp -> Time
    {24, 23, &TDataConverters::TimeStampToDateTime},  // TimeStamp -> DateTime
    {24, 25, &TDataConverters::TimeStampToTimeStampOffset},  // TimeStamp -> TimeStampOffset
    {24, 27, &TDataConverters::TimeStampToBytes},  // TimeStamp -> Bytes
    {24, 28, &TDataConverters::TimeStampToVarBytes},  // TimeStamp -> VarBytes
    {24, 29, &TDataConverters::TimeStampToBytesByRef},  // TimeStamp -> BytesByRef
    {24, 30, &TDataConverters::TimeStampToExtVarBytes},  // TimeStamp -> ExtVarBytes
    {24, 31, &TDataConverters::TimeStampToBlob},  // TimeStamp -> Blob
    {24, 32, &TDataConverters::TimeStampToMemo},  // TimeStamp -> Memo
    {24, 33, &TDataConverters::TimeStampToWideMemo},  // TimeStamp -> WideMemo
    {25, 1, &TDataConverters::TimeStampOffsetToString},  // TimeStampOffset -> String
    {25, 2, &TDataConverters::TimeStampOffsetToExtString},  // TimeStampOffset -> ExtString
    {25, 3, &TDataConverters::TimeStampOffsetToWideString},  // TimeStampOffset -> WideString
    {25, 4, &TDataConverters::TimeStampOffsetToExtWideString},  // TimeStampOffset -> ExtWideString
    {25, 21, &TDataConverters::TimeStampOffsetToDate},  // TimeStampOffset -> Date
    {25, 22, &TDataConverters::TimeStampOffsetToTime},  // TimeStampOffset -> Time
    {25, 23, &TDataConverters::TimeStampOffsetToDateTime},  // TimeStampOffset -> DateTime
    {25, 24, &TDataConverters::TimeStampOffsetToTimeStamp},  // TimeStampOffset -> TimeStamp
    {25, 27, &TDataConverters::TimeStampOffsetToBytes},  // TimeStampOffset -> Bytes
    {25, 28, &TDataConverters::TimeStampOffsetToVarBytes},  // TimeStampOffset -> VarBytes
    {25, 29, &TDataConverters::TimeStampOffsetToBytesByRef},  // TimeStampOffset -> BytesByRef
    {25, 30, &TDataConverters::TimeStampOffsetToExtVarBytes},  // TimeStampOffset -> ExtVarBytes
    {25, 31, &TDataConverters::TimeStampOffsetToBlob},  // TimeStampOffset -> Blob
    {25, 32, &TDataConverters::TimeStampOffsetToMemo},  // TimeStampOffset -> Memo
    {25, 33, &TDataConverters::TimeStampOffsetToWideMemo},  // TimeStampOffset -> WideMemo
    {26, 1, &TDataConverters::BooleanToString},  // Boolean -> String
    {26, 2, &TDataConverters::BooleanToExtString},  // Boolean -> ExtString
    {26, 3, &TDataConverters::BooleanToWideString},  // Boolean -> WideString
    {26, 4, &TDataConverters::BooleanToExtWideString},  // Boolean -> ExtWideString
    {26, 7, &TDataConverters::BooleanToTinyInt},  // Boolean -> TinyInt
    {26, 8, &TDataConverters::BooleanToSmallInt},  // Boolean -> SmallInt
    {26, 9, &TDataConverters::BooleanToInteger},  // Boolean -> Integer
    {26, 10, &TDataConverters::BooleanToInt64},  // Boolean -> Int64
    {26, 11, &TDataConverters::BooleanToByte},  // Boolean -> Byte
    {26, 12, &TDataConverters::BooleanToWord},  // Boolean -> Word
    {26, 13, &TDataConverters::BooleanToLongWord},  // Boolean -> LongWord
    {26, 14, &TDataConverters::BooleanToUInt64},  // Boolean -> UInt64
    {26, 15, &TDataConverters::BooleanToSingle},  // Boolean -> Single
    {26, 16, &TDataConverters::BooleanToFloat},  // Boolean -> Float
    {26, 17, &TDataConverters::BooleanToExtended},  // Boolean -> Extended
    {26, 18, &TDataConverters::BooleanToFloat},  // Boolean -> Currency
    {26, 19, &TDataConverters::BooleanToBCD},  // Boolean -> BCD
    {26, 20, &TDataConverters::BooleanToFmtBCD},  // Boolean -> FmtBCD
    {26, 27, &TDataConverters::BooleanToBytes},  // Boolean -> Bytes
    {26, 28, &TDataConverters::BooleanToVarBytes},  // Boolean -> VarBytes
    {26, 29, &TDataConverters::BooleanToBytesByRef},  // Boolean -> BytesByRef
    {26, 30, &TDataConverters::BooleanToExtVarBytes},  // Boolean -> ExtVarBytes
    {26, 31, &TDataConverters::BooleanToBlob},  // Boolean -> Blob
    {26, 32, &TDataConverters::BooleanToMemo},  // Boolean -> Memo
    {26, 33, &TDataConverters::BooleanToWideMemo},  // Boolean -> WideMemo
    {26, 34, &TDataConverters::BooleanToVariant},  // Boolean -> Variant
    {27, 1, &TDataConverters::BytesToString},  // Bytes -> String
    {27, 2, &TDataConverters::BytesToExtString},  // Bytes -> ExtString
    {27, 3, &TDataConverters::BytesToWideString},  // Bytes -> WideString
    {27, 4, &TDataConverters::BytesToExtWideString},  // Bytes -> ExtWideString
    {27, 7, &TDataConverters::BytesToTinyInt},  // Bytes -> TinyInt
    {27, 8, &TDataConverters::BytesToSmallInt},  // Bytes -> SmallInt
    {27, 9, &TDataConverters::BytesToInteger},  // Bytes -> Integer
    {27, 10, &TDataConverters::BytesToInt64},  // Bytes -> Int64
    {27, 11, &TDataConverters::BytesToByte},  // Bytes -> Byte
    {27, 12, &TDataConverters::BytesToWord},  // Bytes -> Word
    {27, 13, &TDataConverters::BytesToLongWord},  // Bytes -> LongWord
    {27, 14, &TDataConverters::BytesToUInt64},  // Bytes -> UInt64
    {27, 15, &TDataConverters::BytesToSingle},  // Bytes -> Single
    {27, 16, &TDataConverters::BytesToFloat},  // Bytes -> Float
    {27, 17, &TDataConverters::BytesToExtended},  // Bytes -> Extended
    {27, 18, &TDataConverters::BytesToFloat},  // Bytes -> Currency
    {27, 19, &TDataConverters::BytesToBCD},  // Bytes -> BCD
    {27, 20, &TDataConverters::BytesToFmtBCD},  // Bytes -> FmtBCD
    {27, 21, &TDataConverters::BytesToDate},  // Bytes -> Date
    {27, 22, &TDataConverters::BytesToTime},  // Bytes -> Time
    {27, 23, &TDataConverters::BytesToDateTime},  // Bytes -> DateTime
    {27, 24, &TDataConverters::BytesToTimeStamp},  // Bytes -> TimeStamp
    {27, 25, &TDataConverters::BytesToTimeStampOffset},  // Bytes -> TimeStampOffset
    {27, 26, &TDataConverters::BytesToBoolean},  // Bytes -> Boolean
    {27, 27, &TDataConverters::BytesToBytes},  // Bytes -> Bytes
    {27, 28, &TDataConverters::BytesToVarBytes},  // Bytes -> VarBytes
    {27, 29, &TDataConverters::BytesToBytesByRef},  // Bytes -> BytesByRef
    {27, 30, &TDataConverters::BytesToExtVarBytes},  // Bytes -> ExtVarBytes
    {27, 31, &TDataConverters::BytesToMemo},  // Bytes -> Blob
    {27, 32, &TDataConverters::BytesToMemo},  // Bytes -> Memo
    {27, 33, &TDataConverters::BytesToMemo},  // Bytes -> WideMemo
    {27, 34, &TDataConverters::BytesToVariant},  // Bytes -> Variant
    {27, 39, &TDataConverters::BytesToGuid},  // Bytes -> Guid
    {28, 1, &TDataConverters::VarBytesToString},  // VarBytes -> String
    {28, 2, &TDataConverters::VarBytesToExtString},  // VarBytes -> ExtString
    {28, 3, &TDataConverters::VarBytesToWideString},  // VarBytes -> WideString
    {28, 4, &TDataConverters::VarBytesToExtWideString},  // VarBytes -> ExtWideString
    {28, 7, &TDataConverters::VarBytesToTinyInt},  // VarBytes -> TinyInt
    {28, 8, &TDataConverters::VarBytesToSmallInt},  // VarBytes -> SmallInt
    {28, 9, &TDataConverters::VarBytesToInteger},  // VarBytes -> Integer
    {28, 10, &TDataConverters::VarBytesToInt64},  // VarBytes -> Int64
    {28, 11, &TDataConverters::VarBytesToByte},  // VarBytes -> Byte
    {28, 12, &TDataConverters::VarBytesToWord},  // VarBytes -> Word
    {28, 13, &TDataConverters::VarBytesToLongWord},  // VarBytes -> LongWord
    {28, 14, &TDataConverters::VarBytesToUInt64},  // VarBytes -> UInt64
    {28, 15, &TDataConverters::VarBytesToSingle},  // VarBytes -> Single
    {28, 16, &TDataConverters::VarBytesToFloat},  // VarBytes -> Float
    {28, 17, &TDataConverters::VarBytesToExtended},  // VarBytes -> Extended
    {28, 18, &TDataConverters::VarBytesToFloat},  // VarBytes -> Currency
    {28, 19, &TDataConverters::VarBytesToBCD},  // VarBytes -> BCD
    {28, 20, &TDataConverters::VarBytesToFmtBCD},  // VarBytes -> FmtBCD
    {28, 21, &TDataConverters::VarBytesToDate},  // VarBytes -> Date
    {28, 22, &TDataConverters::VarBytesToTime},  // VarBytes -> Time
    {28, 23, &TDataConverters::VarBytesToDateTime},  // VarBytes -> DateTime
    {28, 24, &TDataConverters::VarBytesToTimeStamp},  // VarBytes -> TimeStamp
    {28, 25, &TDataConverters::VarBytesToTimeStampOffset},  // VarBytes -> TimeStampOffset
    {28, 26, &TDataConverters::VarBytesToBoolean},  // VarBytes -> Boolean
    {28, 27, &TDataConverters::VarBytesToBytes},  // VarBytes -> Bytes
    {28, 28, &TDataConverters::VarBytesToVarBytes},  // VarBytes -> VarBytes
    {28, 29, &TDataConverters::VarBytesToBytesByRef},  // VarBytes -> BytesByRef
    {28, 30, &TDataConverters::VarBytesToExtVarBytes},  // VarBytes -> ExtVarBytes
    {28, 31, &TDataConverters::VarBytesToMemo},  // VarBytes -> Blob
    {28, 32, &TDataConverters::VarBytesToMemo},  // VarBytes -> Memo
    {28, 33, &TDataConverters::VarBytesToMemo},  // VarBytes -> WideMemo
    {28, 34, &TDataConverters::VarBytesToVariant},  // VarBytes -> Variant
    {28, 39, &TDataConverters::VarBytesToGuid},  // VarBytes -> Guid
    {29, 1, &TDataConverters::BytesByRefToString},  // BytesByRef -> String
    {29, 2, &TDataConverters::BytesByRefToExtString},  // BytesByRef -> ExtString
    {29, 3, &TDataConverters::BytesByRefToWideString},  // BytesByRef -> WideString
    {29, 4, &TDataConverters::BytesByRefToExtWideString},  // BytesByRef -> ExtWideString
    {29, 7, &TDataConverters::BytesByRefToTinyInt},  // BytesByRef -> TinyInt
    {29, 8, &TDataConverters::BytesByRefToSmallInt},  // BytesByRef -> SmallInt
    {29, 9, &TDataConverters::BytesByRefToInteger},  // BytesByRef -> Integer
    {29, 10, &TDataConverters::BytesByRefToInt64},  // BytesByRef -> Int64
    {29, 11, &TDataConverters::BytesByRefToByte},  // BytesByRef -> Byte
    {29, 12, &TDataConverters::BytesByRefToWord},  // BytesByRef -> Word
    {29, 13, &TDataConverters::BytesByRefToLongWord},  // BytesByRef -> LongWord
    {29, 14, &TDataConverters::BytesByRefToUInt64},  // BytesByRef -> UInt64
    {29, 15, &TDataConverters::BytesByRefToSingle},  // BytesByRef -> Single
    {29, 16, &TDataConverters::BytesByRefToFloat},  // BytesByRef -> Float
    {29, 17, &TDataConverters::BytesByRefToExtended},  // BytesByRef -> Extended
    {29, 18, &TDataConverters::BytesByRefToFloat},  // BytesByRef -> Currency
    {29, 19, &TDataConverters::BytesByRefToBCD},  // BytesByRef -> BCD
    {29, 20, &TDataConverters::BytesByRefToFmtBCD},  // BytesByRef -> FmtBCD
    {29, 21, &TDataConverters::BytesByRefToDate},  // BytesByRef -> Date
    {29, 22, &TDataConverters::BytesByRefToTime},  // BytesByRef -> Time
    {29, 23, &TDataConverters::BytesByRefToDateTime},  // BytesByRef -> DateTime
    {29, 24, &TDataConverters::BytesByRefToTimeStamp},  // BytesByRef -> TimeStamp
    {29, 25, &TDataConverters::BytesByRefToTimeStampOffset},  // BytesByRef -> TimeStampOffset
    {29, 26, &TDataConverters::BytesByRefToBoolean},  // BytesByRef -> Boolean
    {29, 27, &TDataConverters::BytesByRefToBytes},  // BytesByRef -> Bytes
    {29, 28, &TDataConverters::BytesByRefToVarBytes},  // BytesByRef -> VarBytes
    {29, 29, &TDataConverters::BytesByRefToBytesByRef},  // BytesByRef -> BytesByRef
    {29, 30, &TDataConverters::BytesByRefToExtVarBytes},  // BytesByRef -> ExtVarBytes
    {29, 31, &TDataConverters::BytesByRefToMemo},  // BytesByRef -> Blob
    {29, 32, &TDataConverters::BytesByRefToMemo},  // BytesByRef -> Memo
    {29, 33, &TDataConverters::BytesByRefToMemo},  // BytesByRef -> WideMemo
    {29, 34, &TDataConverters::BytesByRefToVariant},  // BytesByRef -> Variant
    {29, 39, &TDataConverters::BytesByRefToGuid},  // BytesByRef -> Guid
    {30, 1, &TDataConverters::ExtVarBytesToString},  // ExtVarBytes -> String
    {30, 2, &TDataConverters::ExtVarBytesToExtString},  // ExtVarBytes -> ExtString
    {30, 3, &TDataConverters::ExtVarBytesToWideString},  // ExtVarBytes -> WideString
    {30, 4, &TDataConverters::ExtVarBytesToExtWideString},  // ExtVarBytes -> ExtWideString
    {30, 7, &TDataConverters::ExtVarBytesToTinyInt},  // ExtVarBytes -> TinyInt
    {30, 8, &TDataConverters::ExtVarBytesToSmallInt},  // ExtVarBytes -> SmallInt
    {30, 9, &TDataConverters::ExtVarBytesToInteger},  // ExtVarBytes -> Integer
    {30, 10, &TDataConverters::ExtVarBytesToInt64},  // ExtVarBytes -> Int64
    {30, 11, &TDataConverters::ExtVarBytesToByte},  // ExtVarBytes -> Byte
    {30, 12, &TDataConverters::ExtVarBytesToWord},  // ExtVarBytes -> Word
    {30, 13, &TDataConverters::ExtVarBytesToLongWord},  // ExtVarBytes -> LongWord
    {30, 14, &TDataConverters::ExtVarBytesToUInt64},  // ExtVarBytes -> UInt64
    {30, 15, &TDataConverters::ExtVarBytesToSingle},  // ExtVarBytes -> Single
    {30, 16, &TDataConverters::ExtVarBytesToFloat},  // ExtVarBytes -> Float
    {30, 17, &TDataConverters::ExtVarBytesToExtended},  // ExtVarBytes -> Extended
    {30, 18, &TDataConverters::ExtVarBytesToFloat},  // ExtVarBytes -> Currency
    {30, 19, &TDataConverters::ExtVarBytesToBCD},  // ExtVarBytes -> BCD
    {30, 20, &TDataConverters::ExtVarBytesToFmtBCD},  // ExtVarBytes -> FmtBCD
    {30, 21, &TDataConverters::ExtVarBytesToDate},  // ExtVarBytes -> Date
    {30, 22, &TDataConverters::ExtVarBytesToTime},  // ExtVarBytes -> Time
    {30, 23, &TDataConverters::ExtVarBytesToDateTime},  // ExtVarBytes -> DateTime
    {30, 24, &TDataConverters::ExtVarBytesToTimeStamp},  // ExtVarBytes -> TimeStamp
    {30, 25, &TDataConverters::ExtVarBytesToTimeStampOffset},  // ExtVarBytes -> TimeStampOffset
    {30, 26, &TDataConverters::ExtVarBytesToBoolean},  // ExtVarBytes -> Boolean
    {30, 27, &TDataConverters::ExtVarBytesToBytes},  // ExtVarBytes -> Bytes
    {30, 28, &TDataConverters::ExtVarBytesToVarBytes},  // ExtVarBytes -> VarBytes
    {30, 29, &TDataConverters::ExtVarBytesToBytesByRef},  // ExtVarBytes -> BytesByRef
    {30, 30, &TDataConverters::ExtVarBytesToExtVarBytes},  // ExtVarBytes -> ExtVarBytes
    {30, 31, &TDataConverters::ExtVarBytesToMemo},  // ExtVarBytes -> Blob
    {30, 32, &TDataConverters::ExtVarBytesToMemo},  // ExtVarBytes -> Memo
    {30, 33, &TDataConverters::ExtVarBytesToMemo},  // ExtVarBytes -> WideMemo
    {30, 34, &TDataConverters::ExtVarBytesToVariant},  // ExtVarBytes -> Variant
    {30, 39, &TDataConverters::ExtVarBytesToGuid},  // ExtVarBytes -> Guid
    {31, 1, &TDataConverters::MemoToString},  // Blob -> String
    {31, 2, &TDataConverters::MemoToExtString},  // Blob -> ExtString
    {31, 3, &TDataConverters::BlobToWideString},  // Blob -> WideString
    {31, 4, &TDataConverters::BlobToExtWideString},  // Blob -> ExtWideString
    {31, 7, &TDataConverters::BlobToTinyInt},  // Blob -> TinyInt
    {31, 8, &TDataConverters::BlobToSmallInt},  // Blob -> SmallInt
    {31, 9, &TDataConverters::BlobToInteger},  // Blob -> Integer
    {31, 10, &TDataConverters::BlobToInt64},  // Blob -> Int64
    {31, 11, &TDataConverters::BlobToByte},  // Blob -> Byte
    {31, 12, &TDataConverters::BlobToWord},  // Blob -> Word
    {31, 13, &TDataConverters::BlobToLongWord},  // Blob -> LongWord
    {31, 14, &TDataConverters::BlobToUInt64},  // Blob -> UInt64
    {31, 15, &TDataConverters::BlobToSingle},  // Blob -> Single
    {31, 16, &TDataConverters::BlobToFloat},  // Blob -> Float
    {31, 17, &TDataConverters::BlobToExtended},  // Blob -> Extended
    {31, 18, &TDataConverters::BlobToFloat},  // Blob -> Currency
    {31, 19, &TDataConverters::BlobToBCD},  // Blob -> BCD
    {31, 20, &TDataConverters::BlobToFmtBCD},  // Blob -> FmtBCD
    {31, 21, &TDataConverters::BlobToDate},  // Blob -> Date
    {31, 22, &TDataConverters::BlobToTime},  // Blob -> Time
    {31, 23, &TDataConverters::BlobToDateTime},  // Blob -> DateTime
    {31, 24, &TDataConverters::BlobToTimeStamp},  // Blob -> TimeStamp
    {31, 25, &TDataConverters::BlobToTimeStampOffset},  // Blob -> TimeStampOffset
    {31, 26, &TDataConverters::BlobToBoolean},  // Blob -> Boolean
    {31, 27, &TDataConverters::MemoToBytes},  // Blob -> Bytes
    {31, 28, &TDataConverters::MemoToVarBytes},  // Blob -> VarBytes
    {31, 29, &TDataConverters::MemoToBytesByRef},  // Blob -> BytesByRef
    {31, 30, &TDataConverters::MemoToExtVarBytes},  // Blob -> ExtVarBytes
    {31, 32, &TDataConverters::MemoToWideMemo},  // Blob -> Memo
    {31, 33, &TDataConverters::MemoToWideMemo},  // Blob -> WideMemo
    {31, 34, &TDataConverters::BlobToVariant},  // Blob -> Variant
    {32, 1, &TDataConverters::MemoToString},  // Memo -> String
    {32, 2, &TDataConverters::MemoToExtString},  // Memo -> ExtString
    {32, 3, &TDataConverters::MemoToWideString},  // Memo -> WideString
    {32, 4, &TDataConverters::MemoToExtWideString},  // Memo -> ExtWideString
    {32, 7, &TDataConverters::MemoToTinyInt},  // Memo -> TinyInt
    {32, 8, &TDataConverters::MemoToSmallInt},  // Memo -> SmallInt
    {32, 9, &TDataConverters::MemoToInteger},  // Memo -> Integer
    {32, 10, &TDataConverters::MemoToInt64},  // Memo -> Int64
    {32, 11, &TDataConverters::MemoToByte},  // Memo -> Byte
    {32, 12, &TDataConverters::MemoToWord},  // Memo -> Word
    {32, 13, &TDataConverters::MemoToLongWord},  // Memo -> LongWord
    {32, 14, &TDataConverters::MemoToUInt64},  // Memo -> UInt64
    {32, 15, &TDataConverters::MemoToSingle},  // Memo -> Single
    {32, 16, &TDataConverters::MemoToFloat},  // Memo -> Float
    {32, 17, &TDataConverters::MemoToExtended},  // Memo -> Extended
    {32, 18, &TDataConverters::MemoToFloat},  // Memo -> Currency
    {32, 19, &TDataConverters::MemoToBCD},  // Memo -> BCD
    {32, 20, &TDataConverters::MemoToFmtBCD},  // Memo -> FmtBCD
    {32, 21, &TDataConverters::MemoToDate},  // Memo -> Date
    {32, 22, &TDataConverters::MemoToTime},  // Memo -> Time
    {32, 23, &TDataConverters::MemoToDateTime},  // Memo -> DateTime
    {32, 24, &TDataConverters::MemoToTimeStamp},  // Memo -> TimeStamp
    {32, 25, &TDataConverters::MemoToTimeStampOffset},  // Memo -> TimeStampOffset
    {32, 26, &TDataConverters::MemoToBoolean},  // Memo -> Boolean
    {32, 27, &TDataConverters::MemoToBytes},  // Memo -> Bytes
    {32, 28, &TDataConverters::MemoToVarBytes},  // Memo -> VarBytes
    {32, 29, &TDataConverters::MemoToBytesByRef},  // Memo -> BytesByRef
    {32, 30, &TDataConverters::MemoToExtVarBytes},  // Memo -> ExtVarBytes
    {32, 31, &TDataConverters::MemoToWideMemo},  // Memo -> Blob
    {32, 33, &TDataConverters::MemoToWideMemo},  // Memo -> WideMemo
    {33, 1, &TDataConverters::WideMemoToString},  // WideMemo -> String
    {33, 2, &TDataConverters::WideMemoToExtString},  // WideMemo -> ExtString
    {33, 3, &TDataConverters::WideMemoToWideString},  // WideMemo -> WideString
    {33, 4, &TDataConverters::WideMemoToExtWideString},  // WideMemo -> ExtWideString
    {33, 7, &TDataConverters::WideMemoToTinyInt},  // WideMemo -> TinyInt
    {33, 8, &TDataConverters::WideMemoToSmallInt},  // WideMemo -> SmallInt
    {33, 9, &TDataConverters::WideMemoToInteger},  // WideMemo -> Integer
    {33, 10, &TDataConverters::WideMemoToInt64},  // WideMemo -> Int64
    {33, 11, &TDataConverters::WideMemoToByte},  // WideMemo -> Byte
    {33, 12, &TDataConverters::WideMemoToWord},  // WideMemo -> Word
    {33, 13, &TDataConverters::WideMemoToLongWord},  // WideMemo -> LongWord
    {33, 14, &TDataConverters::WideMemoToUInt64},  // WideMemo -> UInt64
    {33, 15, &TDataConverters::WideMemoToSingle},  // WideMemo -> Single
    {33, 16, &TDataConverters::WideMemoToFloat},  // WideMemo -> Float
    {33, 17, &TDataConverters::WideMemoToExtended},  // WideMemo -> Extended
    {33, 18, &TDataConverters::WideMemoToFloat},  // WideMemo -> Currency
    {33, 19, &TDataConverters::WideMemoToBCD},  // WideMemo -> BCD
    {33, 20, &TDataConverters::WideMemoToFmtBCD},  // WideMemo -> FmtBCD
    {33, 21, &TDataConverters::WideMemoToDate},  // WideMemo -> Date
    {33, 22, &TDataConverters::WideMemoToTime},  // WideMemo -> Time
    {33, 23, &TDataConverters::WideMemoToDateTime},  // WideMemo -> DateTime
    {33, 24, &TDataConverters::WideMemoToTimeStamp},  // WideMemo -> TimeStamp
    {33, 25, &TDataConverters::WideMemoToTimeStampOffset},  // WideMemo -> TimeStampOffset
    {33, 26, &TDataConverters::WideMemoToBoolean},  // WideMemo -> Boolean
    {33, 27, &TDataConverters::MemoToBytes},  // WideMemo -> Bytes
    {33, 28, &TDataConverters::MemoToVarBytes},  // WideMemo -> VarBytes
    {33, 29, &TDataConverters::MemoToBytesByRef},  // WideMemo -> BytesByRef
    {33, 30, &TDataConverters::MemoToExtVarBytes},  // WideMemo -> ExtVarBytes
    {33, 31, &TDataConverters::MemoToWideMemo},  // WideMemo -> Blob
    {33, 32, &TDataConverters::MemoToWideMemo},  // WideMemo -> Memo
    {34, 1, &TDataConverters::VariantToString},  // Variant -> String
    {34, 2, &TDataConverters::VariantToExtString},  // Variant -> ExtString
    {34, 3, &TDataConverters::VariantToWideString},  // Variant -> WideString
    {34, 4, &TDataConverters::VariantToExtWideString},  // Variant -> ExtWideString
    {34, 7, &TDataConverters::VariantToTinyInt},  // Variant -> TinyInt
    {34, 8, &TDataConverters::VariantToSmallInt},  // Variant -> SmallInt
    {34, 9, &TDataConverters::VariantToInteger},  // Variant -> Integer
    {34, 10, &TDataConverters::VariantToInt64},  // Variant -> Int64
    {34, 11, &TDataConverters::VariantToByte},  // Variant -> Byte
    {34, 12, &TDataConverters::VariantToWord},  // Variant -> Word
    {34, 13, &TDataConverters::VariantToLongWord},  // Variant -> LongWord
    {34, 14, &TDataConverters::VariantToUInt64},  // Variant -> UInt64
    {34, 15, &TDataConverters::VariantToSingle},  // Variant -> Single
    {34, 16, &TDataConverters::VariantToFloat},  // Variant -> Float
    {34, 17, &TDataConverters::VariantToExtended},  // Variant -> Extended
    {34, 18, &TDataConverters::VariantToFloat},  // Variant -> Currency
    {34, 19, &TDataConverters::VariantToBCD},  // Variant -> BCD
    {34, 20, &TDataConverters::VariantToFmtBCD},  // Variant -> FmtBCD
    {34, 21, &TDataConverters::VariantToDate},  // Variant -> Date
    {34, 22, &TDataConverters::VariantToTime},  // Variant -> Time
    {34, 23, &TDataConverters::VariantToDateTime},  // Variant -> DateTime
    {34, 26, &TDataConverters::VariantToBoolean},  // Variant -> Boolean
    {34, 27, &TDataConverters::VariantToBytes},  // Variant -> Bytes
    {34, 28, &TDataConverters::VariantToVarBytes},  // Variant -> VarBytes
    {34, 29, &TDataConverters::VariantToBytesByRef},  // Variant -> BytesByRef
    {34, 30, &TDataConverters::VariantToExtVarBytes},  // Variant -> ExtVarBytes
    {34, 31, &TDataConverters::VariantToBlob},  // Variant -> Blob
    {39, 1, &TDataConverters::GuidToString},  // Guid -> String
    {39, 2, &TDataConverters::GuidToExtString},  // Guid -> ExtString
    {39, 3, &TDataConverters::GuidToWideString},  // Guid -> WideString
    {39, 4, &TDataConverters::GuidToExtWideString},  // Guid -> ExtWideString
    {39, 27, &TDataConverters::GuidToBytes},  // Guid -> Bytes
    {39, 28, &TDataConverters::GuidToVarBytes},  // Guid -> VarBytes
    {39, 29, &TDataConverters::GuidToBytesByRef},  // Guid -> BytesByRef
    {39, 30, &TDataConverters::GuidToExtVarBytes},  // Guid -> ExtVarBytes
};

using ConversionTable = std::array<TConvertProc, kCodes * kCodes>;

ConversionTable BuildConversionTable() {
  ConversionTable table{};
  for (const Conversion& c : kConversions) table[c.Source * kCodes + c.Dest] = c.Proc;
  return table;
}

// The destinations of each source, in registration order.
constexpr std::initializer_list<uint16_t> kNumbers = {dtBoolean, dtTinyInt,   dtByte,   dtSmallInt, dtWord,
                                                      dtInteger, dtLongWord,  dtInt64,  dtUInt64,   dtSingle,
                                                      dtFloat,   dtCurrency,  dtExtended};

struct SourceGroup {
  std::initializer_list<uint16_t> Sources;
  std::initializer_list<uint16_t> Dests;  // a source among its own destinations is skipped for N
};

bool IsIn(uint16_t code, std::initializer_list<uint16_t> codes) {
  for (uint16_t c : codes)
    if (c == code) return true;
  return false;
}

// Size rule and scale rule of a pair (none for most).
void SizeRules(uint16_t a, uint16_t b, TSizeConvertProc& size, TSizeConvertProc& scale) {
  const auto in = [](uint16_t code, uint16_t lo, uint16_t hi) { return code >= lo && code <= hi; };
  const bool text = in(a, dtString, dtExtWideString);
  const bool bytes = in(a, dtBytes, dtExtVarBytes);
  const bool decimalDest = b == dtBCD || b == dtFmtBCD;
  size = nullptr;
  scale = nullptr;
  if ((in(a, dtTinyInt, dtCurrency) || a == dtBoolean || text || bytes) && decimalDest) {
    size = scale = &TSizeConverters::ZeroSize;
  } else if ((a == dtBCD || a == dtFmtBCD) && decimalDest) {
    size = scale = &TSizeConverters::SameSize;
  } else if (text && in(b, dtString, dtExtWideString)) {
    size = &TSizeConverters::SameSize;
  } else if (text && (b == dtBytes || b == dtVarBytes || b == dtExtVarBytes)) {
    size = a <= dtExtString ? &TSizeConverters::SameSize : &TSizeConverters::DoubleSize;
  } else if (bytes && (b == dtString || b == dtExtString || in(b, dtBytes, dtExtVarBytes))) {
    size = &TSizeConverters::SameSize;
  } else if (bytes && (b == dtWideString || b == dtExtWideString)) {
    size = &TSizeConverters::HalfSize;
  } else if ((text || bytes) && b == dtGuid) {
    size = &TSizeConverters::GuidTextSize;
  } else if (a == dtGuid && (text || in(b, dtString, dtExtWideString) || b == dtBytes || b == dtVarBytes ||
                             b == dtExtVarBytes)) {
    size = &TSizeConverters::GuidTextSize;
  }
}

}  // namespace

void TDataConverters::RegisterBuiltInConverters(TConverterManager& manager) {
  static const ConversionTable table = BuildConversionTable();
  const std::initializer_list<uint16_t> T = {dtString, dtExtString, dtWideString, dtExtWideString};
  const auto addAll = [&](std::initializer_list<uint16_t> sources, std::initializer_list<std::initializer_list<uint16_t>> dests) {
    for (uint16_t a : sources)
      for (const auto& group : dests)
        for (uint16_t b : group) {
          if (a == b && IsIn(a, kNumbers)) continue;  // N lists the other twelve
          TConvertProc converter = table[a * kCodes + b];
          if (a == dtCurrency && b == dtBCD) converter = &TDataConverters::CurrencyToBCD;
          const TConvertProc back = table[b * kCodes + a];
          if (!converter || !back) continue;  // a pair needs a function both ways
          TSizeConvertProc size, scale;
          SizeRules(a, b, size, scale);
          manager.AddOnDemandConverter(a, b, converter, back, size, scale);
        }
  };
  const std::initializer_list<uint16_t> V = {dtBytes, dtVarBytes, dtExtVarBytes};
  const std::initializer_list<uint16_t> D = {dtDate, dtTime, dtDateTime, dtTimeStamp, dtTimeStampOffset};
  const std::initializer_list<uint16_t> Decimals = {dtBCD, dtFmtBCD};
  const std::initializer_list<uint16_t> AllBytes = {dtBytes, dtVarBytes, dtBytesByRef, dtExtVarBytes};
  addAll(kNumbers, {kNumbers, Decimals, T, V, {dtVariant}});
  addAll(Decimals, {kNumbers, Decimals, T, V, {dtVariant}});
  addAll({dtDate, dtTime}, {{dtDateTime, dtTimeStamp, dtTimeStampOffset}, T, V, {dtVariant}});
  addAll({dtDateTime}, {{dtDate, dtTime, dtTimeStamp, dtTimeStampOffset}, T, V, {dtVariant}});
  addAll({dtTimeStamp}, {{dtDate, dtTime, dtDateTime, dtTimeStampOffset}, T, V});
  addAll({dtTimeStampOffset}, {{dtDate, dtTime, dtDateTime, dtTimeStamp}, T, V});
  addAll({dtString, dtWideString, dtExtString, dtExtWideString},
         {kNumbers, Decimals, D, T, {dtMemo, dtWideMemo}, V, {dtVariant, dtGuid}});
  addAll({dtMemo}, {kNumbers, Decimals, D, T, {dtWideMemo}, AllBytes});
  addAll({dtWideMemo}, {kNumbers, Decimals, D, T, {dtMemo}, AllBytes});
  addAll({dtBlob}, {kNumbers, Decimals, D, T, {dtMemo, dtWideMemo}, V, {dtVariant}});
  addAll(AllBytes, {kNumbers, Decimals, D, T, AllBytes, {dtVariant, dtBlob, dtGuid}});
  addAll({dtVariant}, {kNumbers, Decimals, {dtDate, dtTime, dtDateTime}, T, V});
  addAll({dtGuid}, {T, V});
}

}  // namespace ostrix
