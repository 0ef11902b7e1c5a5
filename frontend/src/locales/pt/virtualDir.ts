export default {
  title: "Pastas virtuais"
};
