export default {
  title: "Ayuda"
};
