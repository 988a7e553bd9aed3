// Keys of the service definition map: the flat name/value map that the data provider makes of a
// service definition, and that the image service core and the raster item store read back.
// Constants only: safe from any thread.
#pragma once

namespace QUARLO::Veldra::GeneralUtilityLib::VelxDefKeys {

// From the section Info.
inline constexpr char kInfoServiceKey[] = "key_VelxDef_Info_ServiceKey";

// From the section Definition.
inline constexpr char kServiceName[] = "key_VelxDef_ServiceName";
// This key and the next three have counterparts for the output further down that differ only in
// the word Input or Output. A mix-up compiles and reads the wrong entry.
inline constexpr char kInputNBands[] = "key_VelxDef_InputNBands";
inline constexpr char kInputPixelType[] = "key_VelxDef_InputPixelType";
inline constexpr char kInputBitDepth[] = "key_VelxDef_InputBitDepth";
inline constexpr char kInputColorSpace[] = "key_VelxDef_InputColorSpace";
// The text names no section, as with most keys here. All sections share one flat map, so a new key
// must differ from those of every other section and not just its own.
inline constexpr char kTransparency[] = "key_VelxDef_Transparency";
inline constexpr char kMaxRastersSelected[] = "key_VelxDef_MaxRastersSelected";
inline constexpr char kSeamlineShapeSource[] = "key_VelxDef_SeamlineShapeSource";
inline constexpr char kVerbose[] = "key_VelxDef_Verbose";
// This key and the next differ only in their ending, Xml or XPath, and are two separate entries.
inline constexpr char kProcessChainXml[] = "key_VelxDef_ProcessChainXml";
inline constexpr char kProcessChainXPath[] = "key_VelxDef_ProcessChainXPath";
// Apart from the common prefix, the text repeats the constant's name without the k, including its
// capitals. Keep new keys to that pattern, so that a constant can be found from a key seen in a
// map.
inline constexpr char kServiceSrs[] = "key_VelxDef_ServiceSrs";

// From the section ServiceProperties.
inline constexpr char kOutputNBands[] = "key_VelxDef_OutputNBands";
// These constants are character arrays: comparing two of them with == compares addresses. Convert
// one side to std::string to compare the text.
inline constexpr char kOutputPixelType[] = "key_VelxDef_OutputPixelType";
inline constexpr char kOutputBitDepth[] = "key_VelxDef_OutputBitDepth";
inline constexpr char kOutputColorSpace[] = "key_VelxDef_OutputColorSpace";
inline constexpr char kProcessWeight[] = "key_VelxDef_ProcessWeight";
inline constexpr char kMinPixelSize[] = "key_VelxDef_MinPixelSize";
inline constexpr char kMaxPixelSize[] = "key_VelxDef_MaxPixelSize";
inline constexpr char kBasePixelSize[] = "key_VelxDef_BasePixelSize";
inline constexpr char kBandsXml[] = "key_VelxDef_BandsXml";
// The map is flat, so an envelope is spread over six entries, a minimum and a maximum for each of
// X, Y and Z. Code that handles an envelope has to deal with all six.
inline constexpr char kGeoEnvelopeXMin[] = "key_VelxDef_GeoEnvelopeXMin";
inline constexpr char kGeoEnvelopeXMax[] = "key_VelxDef_GeoEnvelopeXMax";
inline constexpr char kGeoEnvelopeYMin[] = "key_VelxDef_GeoEnvelopeYMin";
inline constexpr char kGeoEnvelopeYMax[] = "key_VelxDef_GeoEnvelopeYMax";
inline constexpr char kGeoEnvelopeZMin[] = "key_VelxDef_GeoEnvelopeZMin";
inline constexpr char kGeoEnvelopeZMax[] = "key_VelxDef_GeoEnvelopeZMax";
// The second envelope has the same six endings as the one above; only Geo or Service tells them
// apart.
inline constexpr char kServiceEnvelopeXMin[] = "key_VelxDef_ServiceEnvelopeXMin";
inline constexpr char kServiceEnvelopeXMax[] = "key_VelxDef_ServiceEnvelopeXMax";
inline constexpr char kServiceEnvelopeYMin[] = "key_VelxDef_ServiceEnvelopeYMin";
inline constexpr char kServiceEnvelopeYMax[] = "key_VelxDef_ServiceEnvelopeYMax";
inline constexpr char kServiceEnvelopeZMin[] = "key_VelxDef_ServiceEnvelopeZMin";
inline constexpr char kServiceEnvelopeZMax[] = "key_VelxDef_ServiceEnvelopeZMax";

// From the definition root.
inline constexpr char kDefaultClientPropertiesXml[] = "key_VelxDef_DefaultClientPropertiesXml";
// XADef and XFDef differ in a single letter, here and in the metadata keys below.
inline constexpr char kClientPropertiesXADef[] = "key_VelxDef_ClientPropertiesXADef";
inline constexpr char kClientPropertiesXFDef[] = "key_VelxDef_ClientPropertiesXFDef";
// This text is also the beginning of the next two keys, so a lookup has to match the whole name: a
// search by prefix would find all three.
inline constexpr char kServiceMetadata[] = "key_VelxDef_ServiceMetadata";
inline constexpr char kServiceMetadataXADef[] = "key_VelxDef_ServiceMetadataXADef";
inline constexpr char kServiceMetadataXFDef[] = "key_VelxDef_ServiceMetadataXFDef";

// From the section ClientInterfaceControl.
inline constexpr char kMaxNCols[] = "key_VelxDef_MaxNCols";
inline constexpr char kMaxNRows[] = "key_VelxDef_MaxNRows";
inline constexpr char kTransmitProcessMetadata[] = "key_VelxDef_TransmitProcessMetadata";
inline constexpr char kTransmitRasterFootprints[] = "key_VelxDef_TransmitRasterFootprints";
inline constexpr char kTransmitRasterInfo[] = "key_VelxDef_TransmitRasterInfo";
inline constexpr char kTransmitRasterMetadata[] = "key_VelxDef_TransmitRasterMetadata";
// HistStats and Histogram are separate entries that start alike.
inline constexpr char kTransmitRasterHistStats[] = "key_VelxDef_TransmitRasterHistStats";
inline constexpr char kTransmitRasterHistogram[] = "key_VelxDef_TransmitRasterHistogram";
inline constexpr char kTransmitServiceStats[] = "key_VelxDef_TransmitServiceStats";
inline constexpr char kTileOrderFields[] = "key_VelxDef_TileOrderFields";
// Method is singular here, while Processes in the next key is plural. The text must be kept to the
// letter, since a key that differs from the stored one finds nothing.
inline constexpr char kAllowedMosaicMethod[] = "key_VelxDef_AllowedMosaicMethod";
inline constexpr char kAllowedProcesses[] = "key_VelxDef_AllowedProcesses";

// From the section Metadata.
inline constexpr char kKeyDetailsTitle[] = "key_VelxDef_KeyDetails_Title";
// The keys of this section have a second underscore, after KeyDetails, which the constants' names
// lack.
inline constexpr char kKeyDetailsEdition[] = "key_VelxDef_KeyDetails_Edition";
inline constexpr char kKeyDetailsIdentifier[] = "key_VelxDef_KeyDetails_Identifier";
inline constexpr char kKeyDetailsGeographicRegion[] = "key_VelxDef_KeyDetails_GeographicRegion";
inline constexpr char kKeyDetailsPixelSource[] = "key_VelxDef_KeyDetails_PixelSource";
// A period takes two entries, one for its begin and one for its end.
inline constexpr char kKeyDetailsTimePeriodBegin[] = "key_VelxDef_KeyDetails_TimePeriodBegin";
inline constexpr char kKeyDetailsTimePeriodEnd[] = "key_VelxDef_KeyDetails_TimePeriodEnd";
inline constexpr char kKeyDetailsOriginator[] = "key_VelxDef_KeyDetails_Originator";
inline constexpr char kKeyDetailsPublisher[] = "key_VelxDef_KeyDetails_Publisher";
inline constexpr char kKeyDetailsRights[] = "key_VelxDef_KeyDetails_Rights";
inline constexpr char kKeyDetailsContactOrganization[] =
    "key_VelxDef_KeyDetails_ContactOrganization";
inline constexpr char kKeyDetailsContactPerson[] = "key_VelxDef_KeyDetails_ContactPerson";
// Date and time are separate entries, for the creation as for the modification. The creation keys
// contain the word Service and the modification keys do not.
inline constexpr char kKeyDetailsServiceCreationDate[] =
    "key_VelxDef_KeyDetails_ServiceCreationDate";
inline constexpr char kKeyDetailsServiceCreationTime[] =
    "key_VelxDef_KeyDetails_ServiceCreationTime";
inline constexpr char kKeyDetailsModificationDate[] = "key_VelxDef_KeyDetails_ModificationDate";
inline constexpr char kKeyDetailsModificationTime[] = "key_VelxDef_KeyDetails_ModificationTime";
inline constexpr char kKeyDetailsProcessSum[] = "key_VelxDef_KeyDetails_ProcessSum";
inline constexpr char kKeyDetailsPixelUnit[] = "key_VelxDef_KeyDetails_PixelUnit";

}  // namespace QUARLO::Veldra::GeneralUtilityLib::VelxDefKeys
