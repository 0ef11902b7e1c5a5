export default {
  browse: "Browse",
  placeholder: "One path per line"
};
