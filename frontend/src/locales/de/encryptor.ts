export default {
  title: "Dateiverschlüsselung"
};
