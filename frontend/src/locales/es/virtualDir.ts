export default {
  title: "Carpetas virtuales"
};
