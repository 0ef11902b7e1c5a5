export default {
  title: "Datenträgerinfo"
};
