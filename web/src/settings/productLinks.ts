// Addresses of the product's own site that the settings dialog offers.
export const ISSUE_TRACKER_URL = "https://www.morvane.co/issues";
export const SUPPORT_MAIL = "support@morvane.co";
